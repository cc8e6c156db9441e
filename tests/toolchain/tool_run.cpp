#include "tool_run.h"


#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tc {

RunResult run_tool(const std::string& script, const std::vector<std::string>& args) {
    std::vector<std::string> argv{PSX_PYTHON, std::string(PSX_TOOLS_DIR) + "/" + script};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv);
}

RunResult run_tool_file_limit(const std::string& script, const std::vector<std::string>& args, uint64_t max_bytes) {
    std::vector<std::string> argv{PSX_PYTHON, "-c",
                                  "import resource, runpy, sys\n"
                                  "n = int(sys.argv[1])\n"
                                  "resource.setrlimit(resource.RLIMIT_FSIZE, (n, n))\n"
                                  "sys.argv = sys.argv[2:]\n"
                                  "runpy.run_path(sys.argv[0], run_name='__main__')\n",
                                  std::to_string(max_bytes), std::string(PSX_TOOLS_DIR) + "/" + script};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv);
}

std::vector<std::string> guest_cflags() {
    std::istringstream in(PSX_GUEST_CFLAGS);
    std::vector<std::string> out;
    std::string f;
    while (in >> f)
        out.push_back(f);
    return out;
}

std::string read_text(const std::filesystem::path& path) {
    auto b = read_file(path);
    return std::string(b.begin(), b.end());
}

std::optional<uint32_t> nm_symbol(const std::string& elf, const std::string& name) {
    auto r = run({PSX_MIPS_NM, elf});
    if (r.status != 0)
        return std::nullopt;
    std::istringstream in(r.output);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string addr, type, sym;
        if (fields >> addr >> type >> sym && sym == name)
            return uint32_t(std::stoull(addr, nullptr, 16) & 0xFFFFFFFFu);
    }
    return std::nullopt;
}

std::vector<uint8_t> objcopy_sections(const std::string& elf, const std::vector<std::string>& sections) {
    TempDir tmp;
    std::vector<std::string> argv{PSX_MIPS_OBJCOPY, "-O", "binary"};
    for (const auto& s : sections) {
        argv.push_back("-j");
        argv.push_back(s);
    }
    argv.push_back(elf);
    argv.push_back(tmp / "out.bin");
    auto r = run(argv);
    if (r.status != 0)
        throw std::runtime_error("objcopy failed: " + r.output);
    return read_file(tmp / "out.bin");
}

}  // namespace tc
