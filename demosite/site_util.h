#pragma once
// Small pieces the demo site's route groups share: answer types, cookies,
// form bodies, escaping.
#include <httplib.h>

#include <ctime>
#include <map>
#include <string>

namespace demosite {

inline constexpr const char* kGbkHtml = "text/html; charset=gbk";
inline constexpr const char* kGbkText = "text/plain; charset=gbk";
// A configuration element that a test removed from the document.
inline constexpr const char* kAbsent = "\x01";
inline constexpr const char* kSessionCookie = "jx_session";
inline constexpr const char* kLoginCookie = "jx_login";

// The value of cookie `name` in the request's Cookie headers ("" when none).
std::string cookie_value(const httplib::Request& req, const std::string& name);

// application/x-www-form-urlencoded body: values keep their bytes (GBK).
std::map<std::string, std::string> parse_form(const std::string& body);

// "Thu, 01 Jan 1970 00:00:00 GMT".
std::string http_date(std::time_t t);

std::string html_escape(const std::string& s);

bool loopback(const httplib::Request& req);

// Ends the connection of `req` without an answer: finds the socket by its
// two ports and shuts it down; the server then gives up on the response.
void drop_connection(const httplib::Request& req);

}  // namespace demosite
