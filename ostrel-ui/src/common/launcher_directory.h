// Directory URLs: a chosen folder as a file: URL for the pages that open
// folders in the system's file browser, and the asset paths.
#pragma once

#include <filesystem>
#include <string>

std::string launcher_directory_utf8_bytes(const std::filesystem::path& path);
// The file: URL of a path: unreserved bytes as they are, a drive colon
// kept, every other byte percent-encoded in upper-case hex.
std::string launcher_directory_path_url(const std::filesystem::path& path);
// A folder given as UTF-8 text made absolute; false with the reason in
// error when it is empty, unusable or not an existing folder.
bool launcher_directory_url(const char* text, std::string& url, std::string& error);
