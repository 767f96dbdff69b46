#include "common/path_shift.h"

namespace {

wchar_t MoveUnit(wchar_t unit, wchar_t amount) {
    return static_cast<wchar_t>(static_cast<unsigned>(unit + amount) & 0xFFFFu);
}

// Backslashes are literal unless a run of them is followed by a quote or by
// the closing quote of the argument: then each one is doubled, and a quote in
// the text gets one more backslash of its own.
void AppendEscaped(std::wstring& out, const std::wstring& text) {
    size_t backslashes = 0;
    for (wchar_t unit : text) {
        if (unit == L'\\') {
            ++backslashes;
            continue;
        }
        if (unit == L'"') {
            out.append(backslashes * 2 + 1, L'\\');
        } else {
            out.append(backslashes, L'\\');
        }
        backslashes = 0;
        out.push_back(unit);
    }
    out.append(backslashes * 2, L'\\');
}

}  // namespace

std::wstring ShiftPathArgument(const std::wstring& path) {
    std::wstring shifted;
    shifted.reserve(path.size());
    for (wchar_t unit : path) {
        wchar_t moved = MoveUnit(unit, kPathShift);
        if (moved == 0) return std::wstring();
        shifted.push_back(moved);
    }
    std::wstring escaped;
    escaped.reserve(shifted.size() + 8);
    AppendEscaped(escaped, shifted);
    return escaped;
}

std::wstring UnshiftPathArgument(const std::wstring& argument) {
    std::wstring path;
    path.reserve(argument.size());
    for (wchar_t unit : argument) path.push_back(MoveUnit(unit, static_cast<wchar_t>(0x10000 - kPathShift)));
    return path;
}
