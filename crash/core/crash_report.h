#pragma once
// What the dump catcher and the uploader share: the event line between them
// and the multipart body of the upload.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

using ArgMap = std::map<std::wstring, std::wstring>;

// The keys the event line may hold.
inline constexpr const wchar_t* kEventLineKeys[] = {L"eventId", L"imei", L"appver", L"filePath", L"appName", L"url"};
// Longest value accepted for one key; a dump path stays far below it.
inline constexpr size_t kLongestEventValue = 2048;

// A value that could re-tokenise the command line (blank, double quote,
// control character) is refused and travels empty.
std::wstring CommandLineSafe(const std::wstring& value);

// eventId:CrashReport imei:.. appver:.. filePath:"..." appName:Dravik url:<endpoint>/caller?c=site&a=reportlogfile
std::wstring BuildCrashEventLine(const std::wstring& imei, const std::wstring& appver, const std::wstring& dump_path,
                                 const std::wstring& endpoint);

enum class ParseResult { Ok, UnknownKey, QuoteInValue, ValueTooLong };
// Splits each token at its first ':'; a token without ':' is ignored and a
// later key replaces an earlier one.
ParseResult ParseKeyValueArgs(const std::vector<std::wstring>& tokens, ArgMap& args);
// An odd number of double quotes in a command line leaves one unclosed.
bool HasUnbalancedQuotes(const std::wstring& command_line);

struct FormField {
    std::string name;
    std::string value;
};
std::string MakeBoundary(unsigned (*next_random)());
bool BoundaryOccursIn(const std::string& boundary, const std::vector<FormField>& fields, const std::string& file_bytes);
// The upload's body is the head, the file's bytes and the tail; the uploader
// sends the file's bytes from the file as it reads them.
std::string MultipartHead(const std::string& boundary, const std::vector<FormField>& fields,
                          const std::string& file_part, const std::string& file_name);
std::string MultipartTail(const std::string& boundary);
std::string BuildMultipartBody(const std::string& boundary, const std::vector<FormField>& fields,
                               const std::string& file_part, const std::string& file_name,
                               const std::string& file_bytes);

// Looks for a text in data that arrives piece by piece, also where the text
// spans two pieces.
class PieceSearch {
public:
    explicit PieceSearch(std::string text) : text_(std::move(text)) {}
    void Feed(const char* data, size_t size);
    bool Found() const { return found_; }

private:
    std::string text_;
    std::string tail_;  // the last bytes fed, one fewer than the text
    bool found_ = false;
};
