#pragma once
// A card service over real 128 KiB card files for the card manager's
// tests: two drafts held in memory, written back only on a confirmed save.
// Calls are counted so tests can see what the manager sent.
#include <string>
#include <vector>

#include "ostrel_launcher_c.h"

namespace card_fixture {

const OstrelCardManager* table();
// Commands received since the service was created, in order.
const std::vector<OstrelCardCommand>& commands();
std::vector<std::string> command_paths();
// The next `n` SAVE/SAVE_AS commands are refused with this text.
void fail_saves(int n, const std::string& why);
int live_services();

}  // namespace card_fixture
