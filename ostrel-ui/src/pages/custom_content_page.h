// The Custom Content view: import buttons per kind of content, the import
// progress, the review form the importer may ask for, and the installed
// content with its folders and removal; the pick-then-import step and the
// name confirmation before an import starts.
#pragma once

#include <string>

#include "launcher_model.h"
#include "launcher_theme.h"

void draw_custom_content(LauncherModel* m, const LauncherTheme& th);
void draw_content_review(LauncherModel* m, const LauncherTheme& th);
void draw_content_import_modal(LauncherModel* m, const LauncherTheme& th);
void content_pick(LauncherModel* m, const OstrelLauncherCCustomContentType& type);
// What a picked path is called: its last component (the folder's own for
// a path ending in a separator), without the extension unless the type is
// a folder; "Custom content" when nothing is left.
std::string content_default_name(const char* path, bool directory);
// The page as the view router calls it.
void custom_content_page_draw(LauncherModel* m, const LauncherTheme& th, int logical_w);
