#pragma once
// The application's fixed texts: identity, the main window's title and the page's
// content security policy, shared by the code and its tests.

#include <string_view>

namespace tavrin::shell::texts {

inline constexpr std::string_view identifier = "com.orbelwright.tavrin";
inline constexpr std::string_view product_name = "Tavrin";
inline constexpr std::string_view description =
    "Tavrin, Orbelwright's desktop client for its coding and automation agent";
inline constexpr std::string_view main_label = "main";
inline constexpr std::string_view main_title = "Tavrin — Orbelwright Agent";
inline constexpr std::string_view main_url = "index.html";

inline constexpr std::string_view content_security_policy =
    "default-src 'none'; script-src 'self'; style-src 'self' 'unsafe-inline'; font-src 'self'; "
    "img-src 'self' asset: https://asset.localhost data:; connect-src ipc: http://ipc.localhost; "
    "object-src 'none'; base-uri 'self'; form-action 'none'; frame-ancestors 'none'";

inline constexpr std::string_view default_capability = "default";
inline constexpr std::string_view pubkey_comment = "untrusted comment: minisign public key ";

} // namespace tavrin::shell::texts
