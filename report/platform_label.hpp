// The build's platform label, fixed at compile time from the compiler's predefined macros.
// Includes no header at all, so that it can be checked for any target without its libraries.
#pragma once

namespace belvane {

#if defined(_WIN32)
inline constexpr const char platform_label[] = "(Win32)";
#elif defined(__FreeBSD__)
inline constexpr const char platform_label[] = "(FreeBSD)";
#elif defined(__APPLE__)
inline constexpr const char platform_label[] = "(macOS)";
#elif defined(__linux__)
inline constexpr const char platform_label[] = "(Linux)";
#else
#error "no platform label for this target"
#endif

}  // namespace belvane
