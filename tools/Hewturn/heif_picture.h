#pragma once
// HEIC (and other HEIF pictures coded in HEVC) through libheif and libde265.
#include <windows.h>

#include <FreeImage.h>

#include <cstddef>
#include <cstdint>

class SourceFile;

// Whether the file's first bytes are a HEIF file type box of a kind libheif reads here.
bool LooksLikeHeif(const uint8_t* head, size_t n);

// The primary picture with its rotation and mirroring applied, as a 24- or
// 32-bit bitmap; null with *code set (kTooLarge, kUnreadableSource) when it
// cannot be had.
FIBITMAP* LoadHeif(SourceFile& source, int* code);
