#pragma once
// A small driver for automation objects: creates them by ProgID and calls
// their members by DISPID. Every failed call throws DispatchError, so a
// sequence of calls reads straight through and fails as a whole.
#include <windows.h>
#include <oaidl.h>

#include <string>
#include <vector>

struct DispatchError {
    HRESULT result;
};

// One argument or result; owns what it holds.
class Variant {
public:
    Variant() { VariantInit(&value_); }
    ~Variant() { VariantClear(&value_); }
    Variant(const Variant& other);
    Variant& operator=(const Variant& other);

    static Variant Text(const std::wstring& text);
    static Variant Int16(short value);
    static Variant Int32(long value);
    static Variant Bool(bool value);
    // An optional argument left out.
    static Variant Missing();
    // An argument by reference to target, which must outlive the call.
    static Variant Ref(Variant& target);

    VARIANT* get() { return &value_; }
    const VARIANT& value() const { return value_; }
    std::wstring AsText() const;

private:
    VARIANT value_;
};

class DispatchDriver {
public:
    DispatchDriver() = default;
    explicit DispatchDriver(IDispatch* dispatch) : dispatch_(dispatch) {}  // takes the reference
    ~DispatchDriver();
    DispatchDriver(DispatchDriver&& other) noexcept;
    DispatchDriver& operator=(DispatchDriver&& other) noexcept;
    DispatchDriver(const DispatchDriver&) = delete;
    DispatchDriver& operator=(const DispatchDriver&) = delete;

    // CLSIDFromProgID and CoCreateInstance(CLSCTX_ALL); the failure comes back
    // as a result (the server not being installed is an expected case).
    HRESULT Create(const wchar_t* prog_id);
    bool valid() const { return dispatch_ != nullptr; }

    // args in declared order; flags DISPATCH_METHOD, DISPATCH_PROPERTYGET or
    // DISPATCH_PROPERTYPUT.
    Variant Invoke(DISPID id, WORD flags, std::vector<Variant> args = {});
    DispatchDriver GetDispatch(DISPID id, std::vector<Variant> args = {});
    DispatchDriver CallForObject(DISPID id, std::vector<Variant> args);
    void SetProperty(DISPID id, Variant value);
    DISPID IdOfName(const wchar_t* name);

private:
    IDispatch* dispatch_ = nullptr;
};
