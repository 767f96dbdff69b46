#pragma once
// Hewturn's work: one picture file in, one thumbnail JPEG out.
#include <string>

// Exit codes of Hewturn.exe. The thumbnail worker shows the target only
// after kWritten; the other codes are for people and tests.
enum HewturnExit : int {
    kWritten = 0,           // the thumbnail is at the target
    kBadCommandLine = 1,    // not exactly kind, source and target
    kUnreadableSource = 2,  // missing, not a picture this program reads, or damaged beyond decoding
    kUnsupportedKind = 3,   // a kind other than "heic" and "iamge"
    kWriteFailed = 4,       // the target could not be written, or is not an empty file (none of the picture is left there)
    kTooLarge = 5,          // the header claims more pixels than the limit
    kTimedOut = 6,          // the picture took longer than the time limit
};

// Reads source (a picture of any format FreeImage reads, or HEIC), scales it
// to fit kThumbnailSide with its proportions, turns it as its EXIF
// orientation says and writes a baseline JPEG to target, a file it creates
// or an empty file (of one name, no link) its caller made for it; any other
// file of that name is left alone. Nothing is written anywhere else.
// The kind is "heic" or "iamge"; the content decides how the file is read.
// Paths may be relative, longer than MAX_PATH, and hold any characters.
int ConvertToThumbnail(const std::wstring& kind, const std::wstring& source, const std::wstring& target);
