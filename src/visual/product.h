#pragma once
// The product's name and version, as the title, the message boxes, --version and the About box
// show them.

namespace zarno::visual {

inline constexpr const char* kProductName = "Zarno";
inline constexpr const char* kProductVersion = "3.0";

}  // namespace zarno::visual
