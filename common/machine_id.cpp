/*
 * Computes MD5 digests as hex text and derives the machine identifier from them. Md5Advapi loads
 * the system's MD5 entry points once, through Md5Provider, and falls back to Md5Builtin when any
 * of them is missing; both paths write their hex into one shared buffer. GetMachineId hashes the
 * outside library's hardware text when that library is in the program's folder. Otherwise it
 * reuses the value stored under kUniqueIdKey, or else hashes a fresh GUID and stores it. The
 * result is kept for the rest of the process.
 */
#include "common/machine_id.h"

#include "common/config.h"
#include "common/text_util.h"

#include <windows.h>
#include <objbase.h>
#include <cstring>

namespace {

// Shared by every digest, and each call overwrites it. The 16 digest bytes need 32 hex characters,
// and one byte is held back for the terminator.
char g_hex_buffer[8192];

// The system's MD5 context: state, counts, buffer, then the digest.
struct Md5Context {
    uint32_t count[2];
    uint32_t state[4];
    uint8_t buffer[64];
    uint8_t digest[16];
};
// The layout must match what the system functions write: 8 + 16 + 64 + 16 = 104 bytes. Only digest
// is read back.
static_assert(sizeof(Md5Context) == 104);

// c comes from the shift table and is always between 4 and 23, so neither shift reaches 32.
uint32_t rotl(uint32_t x, int c) { return (x << c) | (x >> (32 - c)); }

// Folds one 64-byte block into h. The block is read as sixteen little-endian words, and each group
// of 16 steps has its own mixing function and word order. For example, step 17 uses word
// (5*17+1)%16 = 6, and step 33 uses word (3*33+5)%16 = 8.
void md5_block(uint32_t h[4], const uint8_t* block)
{
    static const uint32_t k[64] = {
        0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
        0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
        0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
        0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
        0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
        0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
        0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
        0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
    static const int r[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 5, 9,  14, 20, 5, 9,
                              14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                              4, 11, 16, 23, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
    uint32_t w[16];
    for (int i = 0; i < 16; ++i)
        w[i] = uint32_t(block[i * 4]) | uint32_t(block[i * 4 + 1]) << 8 | uint32_t(block[i * 4 + 2]) << 16 |
               uint32_t(block[i * 4 + 3]) << 24;
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3];
    for (int i = 0; i < 64; ++i) {
        uint32_t f;
        int g;
        if (i < 16) { f = (b & c) | (~b & d); g = i; }
        else if (i < 32) { f = (d & b) | (~d & c); g = (5 * i + 1) % 16; }
        else if (i < 48) { f = b ^ c ^ d; g = (3 * i + 5) % 16; }
        else { f = c ^ (b | ~d); g = (7 * i) % 16; }
        uint32_t t = d;
        d = c;
        c = b;
        b = b + rotl(a + f + k[i] + w[g], r[i]);
        a = t;
    }
    h[0] += a; h[1] += b; h[2] += c; h[3] += d;
}

}  // namespace

void Md5Builtin(const uint8_t* data, size_t size, uint8_t digest[16])
{
    // Whole blocks are hashed straight from data. The leftover bytes, the 0x80 marker and the
    // 64-bit bit count go into one or two tail blocks.
    uint32_t h[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
    size_t whole = size - size % 64;
    for (size_t at = 0; at < whole; at += 64)
        md5_block(h, data + at);
    uint8_t tail[128] = {};
    size_t rest = size - whole;
    memcpy(tail, data + whole, rest);
    tail[rest] = 0x80;
    // The count takes the last 8 bytes of a block and the marker takes one byte, so up to 55
    // leftover bytes fit in a single tail block. Example: 60 bytes leave rest 60, so the tail is
    // 128 bytes and the count lands at bytes 120..127; 100 bytes leave rest 36 and a 64-byte tail.
    size_t tail_size = rest < 56 ? 64 : 128;
    // The bit count is stored least significant byte first.
    uint64_t bits = uint64_t(size) * 8;
    for (int i = 0; i < 8; ++i)
        tail[tail_size - 8 + i] = uint8_t(bits >> (8 * i));
    for (size_t at = 0; at < tail_size; at += 64)
        md5_block(h, tail + at);
    // The digest is each state word in little-endian byte order, starting with h[0].
    for (int i = 0; i < 16; ++i)
        digest[i] = uint8_t(h[i / 4] >> (8 * (i % 4)));
}

void Md5Advapi::Load()
{
    // The module is never freed, so the three pointers stay valid for the life of the process. A
    // missing module or entry point leaves a null pointer, which Digest checks.
    HMODULE advapi = LoadLibraryW(L"advapi32.dll");
    if (!advapi)
        return;
    init_ = reinterpret_cast<InitFn>(reinterpret_cast<void*>(GetProcAddress(advapi, "MD5Init")));
    update_ = reinterpret_cast<UpdateFn>(reinterpret_cast<void*>(GetProcAddress(advapi, "MD5Update")));
    final_ = reinterpret_cast<FinalFn>(reinterpret_cast<void*>(GetProcAddress(advapi, "MD5Final")));
}

const char* Md5Advapi::Digest(const char* text)
{
    size_t size = strlen(text);
    uint8_t digest[16];
    // The system's update function takes an unsigned length, so longer text, or any missing entry
    // point, goes through Md5Builtin instead.
    if (init_ && update_ && final_ && size <= UINT32_MAX) {
        Md5Context context{};
        init_(&context);
        update_(&context, reinterpret_cast<const unsigned char*>(text), static_cast<unsigned>(size));
        final_(&context);
        memcpy(digest, context.digest, 16);
    } else {
        Md5Builtin(reinterpret_cast<const uint8_t*>(text), size, digest);
    }
    return ToHex(digest);
}

const char* Md5Advapi::ToHex(const uint8_t digest[16])
{
    size_t n = BytesToHex(digest, 16, g_hex_buffer, sizeof g_hex_buffer - 1);
    g_hex_buffer[n] = 0;
    return g_hex_buffer;
}

Md5Advapi& Md5Provider()
{
    // Built on first use; a function-local static is initialised only once, even across threads.
    // The object is never deleted, so it stays usable during static destruction.
    static Md5Advapi* provider = [] {
        auto* p = new Md5Advapi;
        p->Load();
        return p;
    }();
    return *provider;
}

std::wstring Md5HexOfString(const std::wstring& text)
{
    // Hashes the UTF-8 form of the text. The hex in the shared buffer is converted to a wide
    // string at once, before another digest can overwrite it.
    std::string utf8 = WideCharsToUtf8(text.c_str());
    return Utf8CharsToWide(Md5Provider().Digest(utf8.c_str()));
}

std::wstring NewGuidString()
{
    GUID g{};
    CoCreateGuid(&g);
    wchar_t text[64];
    // Braced GUID text: 38 characters plus the terminator fit in 64.
    swprintf(text, 64, L"{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", unsigned(g.Data1), g.Data2, g.Data3,
             g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return text;
}

namespace {

// The outside library is looked for in the program's own folder only: a
// search of the path would load whatever a writable folder on it holds.
std::string hardware_info_text()
{
    std::wstring path = ProgramDir() + L"\\icePubDll.dll";
    if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES)
        return {};
    // LOAD_WITH_ALTERED_SEARCH_PATH with a full path makes the library's own dependencies resolve
    // from its folder first.
    HMODULE lib = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!lib)
        return {};
    using GetInfoFn = int(__stdcall*)(int, char*);
    auto get_info =
        reinterpret_cast<GetInfoFn>(reinterpret_cast<void*>(GetProcAddress(lib, "icePub_machineGetInfo")));
    if (!get_info)
        return {};
    char buffer[1024] = {};
    std::string joined;
    // Kinds 1 to 3 are joined in order into one text. The buffer is not cleared between calls, and
    // its last byte is forced to zero in case the library filled it without a terminator.
    for (int kind = 1; kind <= 3; ++kind) {
        get_info(kind, buffer);
        buffer[sizeof buffer - 1] = 0;
        joined += buffer;
    }
    return joined;
}

}  // namespace

std::wstring GetMachineId()
{
    // Computed once per process. An empty hardware text, whether the library is absent or returned
    // nothing, falls through to the stored value. A fresh value is returned even when writing it
    // to the registry fails.
    static const std::wstring id = [] {
        std::string hardware = hardware_info_text();
        if (!hardware.empty())
            return Md5HexOfString(Utf8ToWide(hardware));
        std::wstring stored = ReadHkcuString(HKEY_CURRENT_USER, kUniqueIdKey, L"UniqueId");
        if (!stored.empty())
            return stored;
        std::wstring fresh = Md5HexOfString(NewGuidString());
        WriteHkcuString(HKEY_CURRENT_USER, kUniqueIdKey, L"UniqueId", fresh);
        return fresh;
    }();
    return id;
}
