#pragma once
// Helpers the site tests share: the sign-in form body as the box writes it.
#include <cctype>
#include <string>

namespace jxtest {

// application/x-www-form-urlencoded of GBK bytes: letters, digits and "-._~"
// stay, every other byte becomes "%XX".
inline std::string form_encode(const std::string& bytes) {
    static const char* kHex = "0123456789ABCDEF";
    std::string out;
    for (char ch : bytes) {
        unsigned char c = static_cast<unsigned char>(ch);
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += ch;
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

inline std::string sign_in_body(const std::string& account_gbk, const std::string& password_gbk,
                                const std::string& captcha) {
    return "fmdo=login&dopost=login&gourl=&userid=" + form_encode(account_gbk) + "&pwd=" +
           form_encode(password_gbk) + "&vdcode=" + form_encode(captcha) + "&keeptime=604800";
}

}  // namespace jxtest
