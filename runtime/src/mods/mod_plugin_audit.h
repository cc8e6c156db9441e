#pragma once
// Which registered plug-ins no package manifest under the given roots
// declares: such a plug-in can never run, because the resolver admits only
// the plug-ins a selected feature names.
#include <cstddef>
#include <string>
#include <vector>

namespace TarnwheelV4 {

struct ModPluginAudit {
    std::vector<std::string> undeclared;
    std::vector<std::string> declared;
    std::vector<std::string> errors;
    size_t manifests = 0;
};

ModPluginAudit mod_audit_registered_plugins(const std::vector<std::string>& roots);
// Prints the report to standard output; 0 for PASS, 1 for FAIL.
int mod_plugin_audit_report(const std::vector<std::string>& roots);

}  // namespace TarnwheelV4
