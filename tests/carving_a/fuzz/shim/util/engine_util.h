#pragma once
// Native stand-in for the engine utilities the carving decoders use, so the
// carving library builds without the Windows headers for fuzzing.
inline void engine_log(const wchar_t* /*format*/, ...) {}
