#include "web/streams/icecast_target.h"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <optional>
#include <system_error>

namespace vxweb {

namespace {

constexpr std::uint16_t DEFAULT_PORT = 8000;
constexpr const char* DEFAULT_USER = "source";
constexpr int HEXADECIMAL = 16;

bool printable(const std::string& text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) > ' ' && c != '\x7F'; });
}

/// Decodes "%41" to "A"; nothing for a wrong or an unprintable character.
std::optional<std::string> unescaped(const std::string& text) {
    std::string result;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            result.push_back(text[i]);
            continue;
        }
        unsigned value = 0;
        const char* const digits = text.data() + i + 1;
        if (i + 2 >= text.size() ||
            std::from_chars(digits, digits + 2, value, HEXADECIMAL).ptr != digits + 2) {
            return std::nullopt;
        }
        result.push_back(static_cast<char>(value));
        i += 2;
    }
    return printable(result) ? std::optional(result) : std::nullopt;
}

bool readUser(const std::string& text, IcecastTarget& target) {
    const std::size_t colon = text.find(':');
    const auto user = unescaped(text.substr(0, colon));
    const auto password =
        unescaped(colon == std::string::npos ? std::string() : text.substr(colon + 1));
    if (!user || user->empty() || !password) {
        return false;
    }
    target.user = *user;
    target.password = password->empty() ? target.password : *password;
    return true;
}

bool isHost(const std::string& text, bool literal) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [literal](char c) {
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        return letter || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_' ||
               (literal && (c == ':' || c == '%'));
    });
}

bool readPort(const std::string& text, std::uint16_t& port) {
    const char* const end = text.data() + text.size();
    const auto [last, error] = std::from_chars(text.data(), end, port);
    return error == std::errc() && last == end && port > 0;
}

bool readHost(const std::string& text, IcecastTarget& target) {
    const bool literal = !text.empty() && text[0] == '[';
    const std::size_t end = literal ? text.find(']') : text.find(':');
    if (literal && end == std::string::npos) {
        return false;
    }
    target.host = literal ? text.substr(1, end - 1) : text.substr(0, end);
    const std::string port =
        end == std::string::npos ? std::string() : text.substr(end + (literal ? 1 : 0));
    return isHost(target.host, literal) &&
           (port.empty() || (port[0] == ':' && readPort(port.substr(1), target.port)));
}

}  // namespace

std::string IcecastTarget::name() const {
    const bool literal = host.find(':') != std::string::npos;
    return (literal ? "[" + host + "]" : host) + ":" + std::to_string(port) + mount;
}

std::variant<IcecastTarget, std::string> parseIcecastUrl(const std::string& url,
                                                         const char* password) {
    IcecastTarget target;
    target.user = DEFAULT_USER;
    target.password = password != nullptr ? password : "";
    target.port = DEFAULT_PORT;
    const std::size_t schemeEnd = url.find("://");
    const std::string scheme = url.substr(0, schemeEnd);
    if (schemeEnd == std::string::npos || (scheme != "http" && scheme != "https")) {
        return "the address of an Icecast server begins with http:// or https://";
    }
    target.tls = scheme == "https";
    const std::string rest = url.substr(schemeEnd + 3);
    const std::size_t mountBegin = std::min(rest.find('/'), rest.size());
    target.mount = rest.substr(mountBegin);
    if (target.mount.size() < 2 || !printable(target.mount) ||
        target.mount.find_first_of("?#@") != std::string::npos) {
        return "the address of an Icecast server ends with the stream's name, as in "
               "http://source@HOST:8000/velantrix.ogg";
    }
    const std::string authority = rest.substr(0, mountBegin);
    const std::size_t at = authority.rfind('@');
    if (at != std::string::npos && !readUser(authority.substr(0, at), target)) {
        return "the address of an Icecast server has an invalid user name or password (write other "
               "characters than letters and digits as %40)";
    }
    if (!readHost(at == std::string::npos ? authority : authority.substr(at + 1), target)) {
        return "the address of an Icecast server has an invalid host or port";
    }
    if (target.password.empty()) {
        return "the Icecast server needs a password: set VELANTRIX_ICECAST_PASSWORD, or give it "
               "after the user name, as in http://source:PASSWORD@HOST:8000/velantrix.ogg";
    }
    return target;
}

std::string_view loginOf(std::string_view argument) {
    const std::size_t at = argument.rfind('@');
    if (at == std::string_view::npos) {
        return {};
    }
    const std::size_t scheme = argument.find("://");
    const std::size_t value = argument.rfind("--", 0) == 0 ? argument.find('=') + 1 : 0;
    const std::size_t begin = scheme < at ? scheme + 3 : std::min(value, at);
    return argument.substr(begin, at - begin);
}

std::vector<std::string> takeArguments(int count, char** arguments) {
    std::vector<std::string> taken;
    for (int i = 1; i < count; ++i) {
        const std::string& text = taken.emplace_back(arguments[i]);
        const std::string_view login = loginOf(text);
        if (!login.empty()) {
            std::fill_n(arguments[i] + (login.data() - text.data()), login.size(), 'x');
        }
    }
    return taken;
}

}  // namespace vxweb
