#include "site_util.h"

#include "common/text/strings.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>

namespace demosite {

std::string cookie_value(const httplib::Request& req, const std::string& name) {
    for (size_t i = 0; i < req.get_header_value_count("Cookie"); ++i) {
        const std::string header = req.get_header_value("Cookie", i);
        size_t start = 0;
        while (start < header.size()) {
            size_t end = header.find(';', start);
            if (end == std::string::npos) end = header.size();
            std::string item = header.substr(start, end - start);
            item.erase(0, item.find_first_not_of(' '));
            auto eq = item.find('=');
            if (eq != std::string::npos && item.substr(0, eq) == name) return item.substr(eq + 1);
            start = end + 1;
        }
    }
    return {};
}

using jx::hex_digit;

std::map<std::string, std::string> parse_form(const std::string& body) {
    std::map<std::string, std::string> out;
    size_t start = 0;
    while (start <= body.size()) {
        size_t end = body.find('&', start);
        if (end == std::string::npos) end = body.size();
        std::string item = body.substr(start, end - start);
        auto eq = item.find('=');
        std::string key = item.substr(0, eq);
        std::string raw = eq == std::string::npos ? std::string() : item.substr(eq + 1);
        std::string value;
        for (size_t i = 0; i < raw.size(); ++i) {
            if (raw[i] == '+') {
                value += ' ';
            } else if (raw[i] == '%' && i + 2 < raw.size() + 0 && hex_digit(raw[i + 1]) >= 0 &&
                       hex_digit(raw[i + 2]) >= 0) {
                value += static_cast<char>(hex_digit(raw[i + 1]) * 16 + hex_digit(raw[i + 2]));
                i += 2;
            } else {
                value += raw[i];
            }
        }
        if (!key.empty()) out[key] = value;
        if (end == body.size()) break;
        start = end + 1;
    }
    return out;
}

std::string http_date(std::time_t t) {
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[64];
    std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    return buf;
}


std::string html_escape(const std::string& s) {
    std::string out;
    for (char c : s) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

bool loopback(const httplib::Request& req) { return req.remote_addr == "127.0.0.1"; }

void drop_connection(const httplib::Request& req) {
    for (int fd = 0; fd < 65536; ++fd) {
        sockaddr_in local{}, peer{};
        socklen_t ll = sizeof local, pl = sizeof peer;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &ll) != 0) {
            if (errno == EBADF && fd > 4096) break;
            continue;
        }
        if (local.sin_family != AF_INET || ntohs(local.sin_port) != req.local_port) continue;
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &pl) != 0) continue;
        if (ntohs(peer.sin_port) != req.remote_port) continue;
        ::shutdown(fd, SHUT_RDWR);
        return;
    }
}

}  // namespace demosite
