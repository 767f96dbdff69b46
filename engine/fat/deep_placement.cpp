#include "fat/deep_placement.h"

#include "carving/file_type_parse.h"

namespace {

// Carving records lower-case extensions while 8.3 names are upper case: both
// sides meet in ASCII lower case.
std::wstring fold(const std::wstring& s)
{
    std::wstring out = s;
    for (wchar_t& c : out)
        if (c >= L'A' && c <= L'Z')
            c = wchar_t(c + 32);
    return out;
}

}  // namespace

std::wstring placement_extension(const std::wstring& name)
{
    const size_t dot = name.rfind(L'.');
    return dot == std::wstring::npos ? std::wstring() : fold(name.substr(dot));
}

carved_start_index::carved_start_index(std::vector<uint64_t> periods) : periods_(std::move(periods)) {}

void carved_start_index::refresh()
{
    for (const auto& [extension, starts] : carved_file_starts()) {
        per_extension& e = by_extension_[fold(extension)];
        if (starts.size() < e.seen)
            e = per_extension{};
        if (e.by_residue.size() != periods_.size())
            e.by_residue.resize(periods_.size());
        for (size_t i = e.seen; i < starts.size(); ++i) {
            const uint64_t s = starts[i];
            e.exact.insert(s);
            for (size_t p = 0; p < periods_.size(); ++p)
                e.by_residue[p][s % periods_[p]].push_back(s);
        }
        e.seen = starts.size();
    }
}

const carved_start_index::per_extension* carved_start_index::find(const std::wstring& extension) const
{
    auto it = by_extension_.find(extension);
    return it == by_extension_.end() || it->second.seen == 0 ? nullptr : &it->second;
}

bool carved_start_index::has_extension(const std::wstring& extension) const { return find(extension) != nullptr; }

bool carved_start_index::contains(const std::wstring& extension, uint64_t offset) const
{
    const per_extension* e = find(extension);
    return e && e->exact.count(offset) != 0;
}

const std::vector<uint64_t>* carved_start_index::with_residue(const std::wstring& extension, size_t p,
                                                              uint64_t residue) const
{
    const per_extension* e = find(extension);
    if (!e || p >= e->by_residue.size())
        return nullptr;
    auto it = e->by_residue[p].find(residue);
    return it == e->by_residue[p].end() ? nullptr : &it->second;
}
