/*
 * Calls members of automation objects through IDispatch and owns every value and reference
 * involved. A Variant owns one VARIANT and clears it when it is destroyed, and a DispatchDriver
 * owns one IDispatch reference and releases it when it is destroyed. Invoke copies the argument
 * Variants into DISPPARAMS in reverse order, calls the object, and throws DispatchError on any
 * failure. GetDispatch and CallForObject wrap an object result in a new driver that holds its own
 * reference.
 */
#include "preview/dispatch_driver.h"

#include <utility>

namespace {

void Check(HRESULT result) {
    if (FAILED(result)) throw DispatchError{result};
}

// The AddRef gives the new driver a reference of its own, because result releases its reference
// when it is cleared. A result that is not a non-null object throws DISP_E_TYPEMISMATCH.
DispatchDriver ObjectOf(Variant& result) {
    VARIANT& v = *result.get();
    if (v.vt != VT_DISPATCH || v.pdispVal == nullptr) throw DispatchError{DISP_E_TYPEMISMATCH};
    IDispatch* dispatch = v.pdispVal;
    dispatch->AddRef();
    return DispatchDriver(dispatch);
}

}  // namespace

Variant::Variant(const Variant& other) {
    // VariantCopy clears its destination first, so value_ must already be a valid empty VARIANT.
    VariantInit(&value_);
    Check(VariantCopy(&value_, const_cast<VARIANT*>(&other.value_)));
}

Variant& Variant::operator=(const Variant& other) {
    if (this != &other) {
        VariantClear(&value_);
        Check(VariantCopy(&value_, const_cast<VARIANT*>(&other.value_)));
    }
    return *this;
}

Variant Variant::Text(const std::wstring& text) {
    Variant v;
    v.value_.vt = VT_BSTR;
    // The length is passed explicitly, so embedded nulls are kept.
    v.value_.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    if (!v.value_.bstrVal) throw DispatchError{E_OUTOFMEMORY};
    return v;
}

Variant Variant::Int16(short value) {
    Variant v;
    v.value_.vt = VT_I2;
    v.value_.iVal = value;
    return v;
}

Variant Variant::Int32(long value) {
    Variant v;
    v.value_.vt = VT_I4;
    v.value_.lVal = value;
    return v;
}

Variant Variant::Bool(bool value) {
    Variant v;
    v.value_.vt = VT_BOOL;
    v.value_.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
    return v;
}

Variant Variant::Missing() {
    Variant v;
    v.value_.vt = VT_ERROR;
    v.value_.scode = DISP_E_PARAMNOTFOUND;
    return v;
}

// This is a VT_BYREF pointer into target, so clearing v leaves target untouched.
Variant Variant::Ref(Variant& target) {
    Variant v;
    v.value_.vt = VT_BYREF | VT_VARIANT;
    v.value_.pvarVal = target.get();
    return v;
}

// Any value that is not a non-null string gives an empty string.
std::wstring Variant::AsText() const {
    if (value_.vt == VT_BSTR && value_.bstrVal) return std::wstring(value_.bstrVal, SysStringLen(value_.bstrVal));
    return std::wstring();
}

DispatchDriver::~DispatchDriver() {
    if (dispatch_) dispatch_->Release();
}

// The source is left empty, so only one driver ever releases the object.
DispatchDriver::DispatchDriver(DispatchDriver&& other) noexcept : dispatch_(std::exchange(other.dispatch_, nullptr)) {}

DispatchDriver& DispatchDriver::operator=(DispatchDriver&& other) noexcept {
    if (this != &other) {
        if (dispatch_) dispatch_->Release();
        dispatch_ = std::exchange(other.dispatch_, nullptr);
    }
    return *this;
}

HRESULT DispatchDriver::Create(const wchar_t* prog_id) {
    CLSID clsid;
    HRESULT result = CLSIDFromProgID(prog_id, &clsid);
    if (FAILED(result)) return result;
    IDispatch* dispatch = nullptr;
    result = CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IDispatch, reinterpret_cast<void**>(&dispatch));
    if (FAILED(result)) return result;
    // The old object is released only after creation succeeds, so a failed Create leaves the
    // driver unchanged.
    if (dispatch_) dispatch_->Release();
    dispatch_ = dispatch;
    return S_OK;
}

Variant DispatchDriver::Invoke(DISPID id, WORD flags, std::vector<Variant> args) {
    if (!dispatch_) throw DispatchError{E_POINTER};
    // DISPPARAMS lists the arguments last to first.
    std::vector<VARIANT> reversed;
    reversed.reserve(args.size());
    // These are shallow copies. args keeps ownership and outlives the call, so BSTRs and
    // references stay valid. For example, {a, b, c} becomes rgvarg {c, b, a}.
    for (auto it = args.rbegin(); it != args.rend(); ++it) reversed.push_back(*it->get());
    DISPID put_id = DISPID_PROPERTYPUT;
    DISPPARAMS params = {};
    params.rgvarg = reversed.empty() ? nullptr : reversed.data();
    params.cArgs = static_cast<UINT>(reversed.size());
    // A property put needs its value argument marked with the named DISPID_PROPERTYPUT. A put also
    // passes no result pointer.
    if (flags & DISPATCH_PROPERTYPUT) {
        params.rgdispidNamedArgs = &put_id;
        params.cNamedArgs = 1;
    }
    Variant result;
    EXCEPINFO exception = {};
    UINT bad_argument = 0;
    HRESULT hr = dispatch_->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params,
                                   (flags & DISPATCH_PROPERTYPUT) ? nullptr : result.get(), &exception,
                                   &bad_argument);
    // These strings are freed on every path before Check can throw, and SysFreeString ignores
    // null.
    SysFreeString(exception.bstrSource);
    SysFreeString(exception.bstrDescription);
    SysFreeString(exception.bstrHelpFile);
    Check(hr);
    return result;
}

DispatchDriver DispatchDriver::GetDispatch(DISPID id, std::vector<Variant> args) {
    Variant result = Invoke(id, DISPATCH_PROPERTYGET, std::move(args));
    return ObjectOf(result);
}

DispatchDriver DispatchDriver::CallForObject(DISPID id, std::vector<Variant> args) {
    Variant result = Invoke(id, DISPATCH_METHOD, std::move(args));
    return ObjectOf(result);
}

void DispatchDriver::SetProperty(DISPID id, Variant value) {
    std::vector<Variant> args;
    args.push_back(std::move(value));
    Invoke(id, DISPATCH_PROPERTYPUT, std::move(args));
}

DISPID DispatchDriver::IdOfName(const wchar_t* name) {
    if (!dispatch_) throw DispatchError{E_POINTER};
    LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
    DISPID id = DISPID_UNKNOWN;
    // A name the object does not know throws, so the caller never receives DISPID_UNKNOWN.
    Check(dispatch_->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id));
    return id;
}
