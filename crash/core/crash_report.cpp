/*
 * Builds the event line that the dump catcher passes to the uploader, parses it back into
 * key/value pairs on the uploader's side, and composes the multipart upload body.
 * BuildCrashEventLine runs the free-form fields through CommandLineSafe so each stays a single
 * token, and ParseKeyValueArgs accepts only the keys in kEventLineKeys. MakeBoundary and
 * BoundaryOccursIn pick a separator that appears nowhere in the content, and MultipartHead and
 * MultipartTail frame the file's bytes. PieceSearch lets the boundary check run over data fed in
 * chunks.
 */
#include "crash/core/crash_report.h"

#include <algorithm>
#include <cstdio>

std::wstring CommandLineSafe(const std::wstring& value)
{
    // Any character at or below the blank (every control character, tab and space), DEL, or a
    // double quote empties the whole value rather than being stripped, so "1.2 beta" travels as
    // "".
    for (wchar_t c : value)
        if (c <= L' ' || c == L'"' || c == 0x7f)
            return {};
    return value;
}

std::wstring BuildCrashEventLine(const std::wstring& imei, const std::wstring& appver, const std::wstring& dump_path,
                                 const std::wstring& endpoint)
{
    // dump_path is the only value not filtered; it is wrapped in double quotes so a path with
    // blanks stays one argument, and a field emptied by CommandLineSafe still yields its bare
    // "key:" token.
    return L"eventId:CrashReport imei:" + CommandLineSafe(imei) + L" appver:" + CommandLineSafe(appver) +
           L" filePath:\"" + dump_path + L"\" appName:Dravik url:" + CommandLineSafe(endpoint) +
           L"/caller?c=site&a=reportlogfile";
}

ParseResult ParseKeyValueArgs(const std::vector<std::wstring>& tokens, ArgMap& args)
{
    for (const std::wstring& token : tokens) {
        size_t colon = token.find(L':');
        if (colon == std::wstring::npos)
            continue;
        std::wstring key = token.substr(0, colon);
        std::wstring value = token.substr(colon + 1);
        bool known = false;
        // Keys must match one entry exactly, case included.
        for (const wchar_t* k : kEventLineKeys)
            known = known || key == k;
        if (!known)
            return ParseResult::UnknownKey;
        if (value.find(L'"') != std::wstring::npos)
            return ParseResult::QuoteInValue;
        if (value.size() > kLongestEventValue)
            return ParseResult::ValueTooLong;
        // A repeated key overwrites the earlier one, and pairs stored before a failing token stay
        // in args.
        args[key] = value;
    }
    return ParseResult::Ok;
}

bool HasUnbalancedQuotes(const std::wstring& command_line)
{
    size_t quotes = 0;
    for (wchar_t c : command_line)
        quotes += c == L'"';
    // Every double quote counts, with no regard for backslash escapes.
    return quotes % 2 != 0;
}

std::string MakeBoundary(unsigned (*next_random)())
{
    char text[64];
    unsigned a = next_random();
    unsigned b = next_random();
    // A fixed run of dashes followed by two random values, eight hex digits each, which fits well
    // inside text.
    snprintf(text, sizeof text, "%s%08X%08X", "---------------------------", a, b);
    return text;
}

bool BoundaryOccursIn(const std::string& boundary, const std::vector<FormField>& fields, const std::string& file_bytes)
{
    // An empty file_bytes never contains a non-empty boundary, which lets the uploader test only
    // the fields here and search the file piece by piece.
    if (file_bytes.find(boundary) != std::string::npos)
        return true;
    for (const FormField& f : fields)
        if (f.name.find(boundary) != std::string::npos || f.value.find(boundary) != std::string::npos)
            return true;
    return false;
}

std::string MultipartHead(const std::string& boundary, const std::vector<FormField>& fields,
                          const std::string& file_part, const std::string& file_name)
{
    std::string head;
    for (const FormField& f : fields)
        head += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + f.name + "\"\r\n\r\n" + f.value +
                "\r\n";
    head += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + file_part + "\"; filename=\"" +
            file_name + "\"\r\nContent-Type: application/octet-stream\r\n\r\n";
    return head;
}

std::string MultipartTail(const std::string& boundary) { return "\r\n--" + boundary + "--\r\n"; }

std::string BuildMultipartBody(const std::string& boundary, const std::vector<FormField>& fields,
                               const std::string& file_part, const std::string& file_name,
                               const std::string& file_bytes)
{
    // Yields the same bytes the uploader sends when it streams the file between head and tail.
    return MultipartHead(boundary, fields, file_part, file_name) + file_bytes + MultipartTail(boundary);
}

void PieceSearch::Feed(const char* data, size_t size)
{
    // Once found, further feeds do nothing; an empty text is never reported as found.
    if (found_ || text_.empty())
        return;
    std::string joined = tail_;
    joined.append(data, size);
    found_ = joined.find(text_) != std::string::npos;
    // Keeping the text's size minus one bytes catches any match that spans two pieces: text "ABCD"
    // fed as "xxAB" then "CDyy" keeps "xAB", so the second join is "xABCDyy".
    size_t keep = std::min(joined.size(), text_.size() - 1);
    tail_ = joined.substr(joined.size() - keep);
}
