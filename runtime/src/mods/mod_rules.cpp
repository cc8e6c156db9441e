// The syntax and value rules shared by every manifest section and by the
// selections: ids, versions and their order, hashes, relative paths,
// canonical integers, decimals (read with from_chars: the C locale of
// strtod would make "2,5" or "2.5" depend on the user's language), input
// bindings, hex guards and value encodings.
#include "mods/mod_package.h"

#include "psx_hash.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace TarnwheelV4 {

// Checks manifest and selection text and turns it into values, through small functions that keep
// no state between calls and report refusal in what they return. Versions are split and parsed
// before they are compared field by field. An option value goes through the reader that fits its
// type, canonical integer, decimal or input binding, and then through range, step or wheel checks.
// The lookups hand out pointers into the package's own vectors, so a result stays usable only
// while those vectors are unchanged.
bool valid_id(const std::string& value)
{
    // A dot is allowed inside but not at either end, so "a.b" passes and ".a" fails. '/' is not in
    // the accepted set, so an id that passes can be joined as package/feature without ambiguity.
    if (value.empty() || value.size() > 96 || value.front() == '.' || value.back() == '.') return false;
    for (char c : value)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_')) return false;
    return true;
}

bool valid_web_url(const std::string& value)
{
    // rfind with position 0 can match only at the start, which makes this a prefix test. It is
    // case-sensitive and does not look past the scheme.
    return value.rfind("https://", 0) == 0 || value.rfind("http://", 0) == 0;
}

// Accepts lowercase digits only, the form fingerprint_text produces, so a hash that passes can be
// compared with a computed one as plain text.
bool valid_sha256(const std::string& value)
{
    if (value.size() != 64) return false;
    for (char c : value)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

namespace {

bool parse_component(const std::string& text, int64_t& out)
{
    if (text.empty()) return false;
    // The digit loop comes first because from_chars on a signed type would accept "-1". A number
    // above the int64_t maximum yields an error code below and is refused instead of wrapping.
    for (char c : text)
        if (c < '0' || c > '9') return false;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), out);
    return r.ec == std::errc() && r.ptr == text.data() + text.size();
}

bool all_digits(const std::string& s)
{
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// One pre-release identifier against another (semantic versioning 11.4).
int compare_identifier(const std::string& a, const std::string& b)
{
    const bool na = all_digits(a), nb = all_digits(b);
    if (na && nb) {
        // Leading zeros are dropped and the lengths compared first, so numbers of any length are
        // ordered without conversion and cannot overflow. For "9" against "10" the sizes 1 and 2
        // give -1, where a text comparison would put "10" first. Zeros alone become empty, the
        // smallest number.
        const size_t za = a.find_first_not_of('0'), zb = b.find_first_not_of('0');
        const std::string ta = za == std::string::npos ? "" : a.substr(za);
        const std::string tb = zb == std::string::npos ? "" : b.substr(zb);
        if (ta.size() != tb.size()) return ta.size() < tb.size() ? -1 : 1;
        const int c = ta.compare(tb);
        return c < 0 ? -1 : c > 0 ? 1 : 0;
    }
    // A numeric identifier sorts below a non-numeric one, so "7" comes before "alpha".
    if (na != nb) return na ? -1 : 1;
    const int c = a.compare(b);
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

// Keeps empty pieces: "a,,b" gives three parts and an empty text gives one empty part. Callers
// rely on this to notice gaps, as in "1..2", whose middle part parse_component refuses.
std::vector<std::string> split(const std::string& s, char sep)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t at = s.find(sep, start);
        parts.push_back(s.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos) return parts;
        start = at + 1;
    }
}

}  // namespace

SemVer parse_semver(const std::string& text)
{
    SemVer v;
    // The first '-' ends the core, so the suffix may hold more of them: "1.2.3-rc-1" splits into
    // "1.2.3" and "rc-1". Without a dash, substr(0, npos) takes the whole text.
    const size_t dash = text.find('-');
    const std::string core = text.substr(0, dash);
    if (dash != std::string::npos) v.suffix = text.substr(dash + 1);
    const std::vector<std::string> parts = split(core, '.');
    if (parts.size() != 3) return v;
    if (!parse_component(parts[0], v.major) || !parse_component(parts[1], v.minor) ||
        !parse_component(parts[2], v.patch))
        return v;
    // Set only after all three numbers parsed. On the earlier returns the suffix or some numbers
    // may already be filled in, so a caller must look at valid before the other fields.
    v.valid = true;
    return v;
}

int compare_semver(const std::string& a, const std::string& b)
{
    const SemVer x = parse_semver(a), y = parse_semver(b);
    // If either text is not a version, both are ordered as plain bytes, which puts "1.10" before
    // "1.9".
    if (!x.valid || !y.valid) {
        const int c = a.compare(b);
        return c < 0 ? -1 : c > 0 ? 1 : 0;
    }
    if (x.major != y.major) return x.major < y.major ? -1 : 1;
    if (x.minor != y.minor) return x.minor < y.minor ? -1 : 1;
    if (x.patch != y.patch) return x.patch < y.patch ? -1 : 1;
    // With equal numbers the version without a suffix is the higher one: "1.0.0-rc" comes before
    // "1.0.0".
    if (x.suffix.empty() != y.suffix.empty()) return x.suffix.empty() ? 1 : -1;
    if (x.suffix.empty()) return 0;
    const std::vector<std::string> p = split(x.suffix, '.'), q = split(y.suffix, '.');
    for (size_t i = 0; i < p.size() && i < q.size(); ++i)
        if (const int c = compare_identifier(p[i], q[i])) return c;
    // The shared identifiers are all equal here, so the longer list is higher: "1.0.0-rc" is below
    // "1.0.0-rc.1".
    if (p.size() != q.size()) return p.size() < q.size() ? -1 : 1;
    return 0;
}

// An empty path means the text was refused. Backslashes and a drive prefix such as "C:" are
// refused on every platform, so the verdict does not depend on where the manifest is read.
std::filesystem::path relative_status_file(const std::string& text)
{
    if (text.empty() || text.find('\0') != std::string::npos || text[0] == '/' || text[0] == '\\' ||
        text.find('\\') != std::string::npos)
        return {};
    if (text.size() >= 2 && ((text[0] >= 'a' && text[0] <= 'z') || (text[0] >= 'A' && text[0] <= 'Z')) &&
        text[1] == ':')
        return {};
    // Only a whole component equal to ".." is refused: "a/../b" fails while "a..b/c" passes. The
    // test works on the text alone and does not consult the file system.
    for (const std::string& part : split(text, '/'))
        if (part == "..") return {};
    return std::filesystem::path(text);
}

bool mod_channel_from_name(const std::string& name, ModChannel& out)
{
    if (name == "stable") out = ModChannel::Stable;
    else if (name == "experimental") out = ModChannel::Experimental;
    else if (name == "developer") out = ModChannel::Developer;
    else return false;
    return true;
}

const char* mod_channel_name(ModChannel channel)
{
    switch (channel) {
    case ModChannel::Experimental: return "experimental";
    case ModChannel::Developer: return "developer";
    default: return "stable";
    }
}

// Converting back to text and comparing enforces a single spelling per number: "007" parses as 7
// but prints as "7", and "-0" prints as "0", so both are refused. In those cases parsed has
// already been written, so it counts only when the result is true.
bool parse_canonical_int64(const std::string& value, int64_t& parsed)
{
    if (value.empty()) return false;
    const auto r = std::from_chars(value.data(), value.data() + value.size(), parsed);
    if (r.ec != std::errc() || r.ptr != value.data() + value.size()) return false;
    return std::to_string(parsed) == value;
}

bool checked_add_int64(int64_t left, int64_t right, int64_t& out)
{
    int64_t sum = 0;
    // The builtin reports overflow without the undefined behaviour of a signed addition. The sum
    // goes to a local first, so out keeps its old value on failure.
    if (__builtin_add_overflow(left, right, &sum)) return false;
    out = sum;
    return true;
}

uint64_t value_encoding_max(ModValueEncoding encoding)
{
    switch (encoding) {
    case ModValueEncoding::U8: return 255;
    case ModValueEncoding::U16LE: return 65535;
    case ModValueEncoding::U32LE:
    case ModValueEncoding::MipsLuiOriU32: return 4294967295u;
    }
    return 0;
}

uint32_t value_encoding_size(ModValueEncoding encoding)
{
    switch (encoding) {
    case ModValueEncoding::U8: return 1;
    case ModValueEncoding::U16LE: return 2;
    case ModValueEncoding::U32LE: return 4;
    // A lui and an ori instruction of four bytes each carry the upper and lower 16 bits, so a
    // 32-bit value takes eight bytes in this form.
    case ModValueEncoding::MipsLuiOriU32: return 8;
    }
    return 0;
}

bool parse_value_encoding(const std::string& text, ModValueEncoding& out)
{
    if (text == "u8") out = ModValueEncoding::U8;
    else if (text == "u16le") out = ModValueEncoding::U16LE;
    else if (text == "u32le") out = ModValueEncoding::U32LE;
    else if (text == "mips_lui_ori_u32") out = ModValueEncoding::MipsLuiOriU32;
    else return false;
    return true;
}

bool parse_integer_predicate_op(const std::string& text, ModIntegerPredicateOp& out)
{
    static const char* const names[] = {"eq", "ne", "lt", "le", "gt", "ge"};
    for (int i = 0; i < 6; ++i)
        if (text == names[i]) {
            // The position in names becomes the enumerator's number ("lt" gives 2), so the table
            // and the enum must keep the same order.
            out = ModIntegerPredicateOp(i);
            return true;
        }
    return false;
}

bool parse_hex_bytes(const std::string& text, std::vector<uint8_t>& out)
{
    std::string digits;
    // strchr also finds the terminating zero of its list, so a NUL in the text would count as a
    // separator. The second test keeps it as a digit, and the conversion below then refuses it.
    for (char c : text)
        if (!std::strchr(" \t\n\v\f\r_", c) || c == '\0') digits += c;
    out.clear();
    // Counted after the separators are gone, so "0 1" is one byte and "012" is refused. An empty
    // text succeeds with no bytes.
    if (digits.size() % 2) return false;
    auto value = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (size_t i = 0; i < digits.size(); i += 2) {
        const int hi = value(digits[i]), lo = value(digits[i + 1]);
        if (hi < 0 || lo < 0) {
            out.clear();
            return false;
        }
        // The first digit is the high half: "4f" gives 4 << 4 | 15 = 79.
        out.push_back(uint8_t(hi << 4 | lo));
    }
    return true;
}

std::string fingerprint_text(const std::string& text)
{
    uint8_t digest[32];
    psx_sha256_compute(reinterpret_cast<const uint8_t*>(text.data()), text.size(), digest);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (uint8_t b : digest) {
        out += hex[b >> 4];
        out += hex[b & 15];
    }
    return out;
}

// The result is built in b and copied to *out only on success, so a refused text leaves the
// caller's binding as it was. Kind 0 is no input, 1 a key, 2 a mouse button and 3 the wheel, whose
// code is 1 for up and -1 for down.
int psx_mod_parse_input_binding(const char* value, TarnModInputBinding* out)
{
    if (!value || !out) return 0;
    const std::string v = value;
    TarnModInputBinding b{0, 0};
    auto number = [](const std::string& s, int lo, int hi, int32_t& code) {
        // The first digit must be 1 to 9, which rules out signs and leading zeros such as
        // "key:065". Three digits at most keep n below 1000, so the sum cannot overflow.
        if (s.empty() || s.size() > 3 || s[0] < '1' || s[0] > '9') return false;
        int n = 0;
        for (char c : s) {
            if (c < '0' || c > '9') return false;
            n = n * 10 + (c - '0');
        }
        if (n < lo || n > hi) return false;
        code = n;
        return true;
    };
    if (v == "none") {
    } else if (v == "wheel:up") {
        b = {3, 1};
    } else if (v == "wheel:down") {
        b = {3, -1};
    } else if (v.rfind("key:", 0) == 0) {
        b.kind = 1;
        if (!number(v.substr(4), 1, 511, b.code)) return 0;
    } else if (v.rfind("mouse:", 0) == 0) {
        b.kind = 2;
        if (!number(v.substr(6), 1, 5, b.code)) return 0;
    } else {
        return 0;
    }
    *out = b;
    return 1;
}

int psx_mod_parse_input_bindings(const char* value, TarnModInputBindings* out)
{
    if (!value || !out) return 0;
    // An empty text splits into one empty part and is refused in the loop; an unbound input is
    // written "none" and counts as one entry.
    const std::vector<std::string> parts = split(value, ',');
    if (parts.size() > 3) return 0;
    TarnModInputBindings r{};
    for (size_t i = 0; i < parts.size(); ++i) {
        if (parts[i].empty() || parts[i].size() > 23) return 0;
        if (!psx_mod_parse_input_binding(parts[i].c_str(), &r.input[i])) return 0;
    }
    r.count = int32_t(parts.size());
    *out = r;
    return 1;
}

const ModFeature* find_feature(const ModPackage& package, const std::string& id)
{
    for (const ModFeature& f : package.features)
        if (f.id == id) return &f;
    return nullptr;
}

const ModOption* find_option(const ModPackage& package, const std::string& feature_id, const std::string& id)
{
    for (const ModOption& o : package.options)
        if (o.feature_id == feature_id && o.id == id) return &o;
    return nullptr;
}

const ModResource* find_resource(const ModPackage& package, const std::string& feature_id, const std::string& id)
{
    for (const ModResource& r : package.resources)
        if (r.feature_id == feature_id && r.id == id) return &r;
    return nullptr;
}

bool integer_step_aligned(int64_t value, int64_t minimum, int64_t step)
{
    if (value < minimum || step < 1) return false;
    // Subtracting as unsigned gives the right distance even where the signed difference would
    // overflow, as between INT64_MIN and INT64_MAX. With minimum -10 and step 5 the value 0 is 10
    // away and fits, while 2 is 12 away and does not.
    return (uint64_t(value) - uint64_t(minimum)) % uint64_t(step) == 0;
}

bool valid_option_value(const ModOption& option, const std::string& value)
{
    switch (option.type) {
    case ModOptionType::Boolean: return value == "true" || value == "false";
    case ModOptionType::Choice:
        for (const ModChoice& c : option.choices)
            if (c.value == value) return true;
        return false;
    case ModOptionType::Integer: {
        int64_t n = 0;
        return parse_canonical_int64(value, n) && n >= option.min_value && n <= option.max_value &&
               integer_step_aligned(n, option.min_value, option.step);
    }
    case ModOptionType::Decimal: {
        // The word "default" is a value only for an option whose own default is that word.
        if (value == "default") return option.default_value == "default";
        // Requiring a leading digit shuts out signs, ".5", "inf" and "nan", which from_chars would
        // partly accept. An exponent is still read, so "1e3" is 1000.
        if (value.empty() || value.size() > 32 || value[0] < '0' || value[0] > '9') return false;
        double d = 0;
        const auto r = std::from_chars(value.data(), value.data() + value.size(), d);
        if (r.ec != std::errc() || r.ptr != value.data() + value.size() || !std::isfinite(d)) return false;
        return d >= double(option.min_value) && d <= double(option.max_value);
    }
    case ModOptionType::Binding: {
        TarnModInputBindings b{};
        if (!psx_mod_parse_input_bindings(value.c_str(), &b)) return false;
        // A wheel entry anywhere in the list refuses the whole value unless the option allows the
        // wheel.
        for (int i = 0; i < b.count; ++i)
            if (b.input[i].kind == 3 && !option.allow_wheel) return false;
        return true;
    }
    }
    return false;
}

// Checking both ends is enough, since every value between them then fits too. A range of 0 to 255
// with addend 1 reaches 256 and does not fit U8, while -1 to 254 gives 0 to 255 and does.
bool option_range_fits_encoding(const ModOption& option, ModValueEncoding encoding, int64_t addend)
{
    int64_t lo = 0, hi = 0;
    if (!checked_add_int64(option.min_value, addend, lo) || !checked_add_int64(option.max_value, addend, hi))
        return false;
    const uint64_t max = value_encoding_max(encoding);
    return lo >= 0 && hi >= 0 && uint64_t(lo) <= max && uint64_t(hi) <= max;
}

bool constraint_satisfied(const ModPackage& package, const ModConstraint& constraint,
                          const std::function<std::string(const std::string&)>& value_for, std::string* reason)
{
    if (constraint.kind != ModConstraintKind::OrderedInteger) return false;
    auto name = [&](const std::string& id) {
        const ModOption* o = find_option(package, constraint.feature_id, id);
        return o ? o->label : id;
    };
    // Comparing neighbours orders the whole list: 3, 5, 5 passes as nondecreasing, and 3, 5, 4
    // fails at the last pair. Equal values satisfy either direction, and fewer than two options
    // always pass.
    for (size_t i = 1; i < constraint.options.size(); ++i) {
        int64_t prev = 0, cur = 0;
        if (!parse_canonical_int64(value_for(constraint.options[i - 1]), prev) ||
            !parse_canonical_int64(value_for(constraint.options[i]), cur)) {
            if (reason) *reason = "constraint references a non-integer value";
            return false;
        }
        const bool up = constraint.direction == ModConstraintDirection::Nondecreasing;
        if (up ? cur < prev : prev < cur) {
            if (reason)
                *reason = name(constraint.options[i - 1]) +
                          (up ? " must be less than or equal to " : " must be greater than or equal to ") +
                          name(constraint.options[i]);
            return false;
        }
    }
    return true;
}

}  // namespace TarnwheelV4
