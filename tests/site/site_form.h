#pragma once
// Helpers the site tests share: the sign-in form body as the box writes it.
#include <string>

#include "common/text/codepage.h"

namespace jxtest {

// The sign-in form body of GBK bytes.
inline std::string sign_in_body(const std::string& account_gbk, const std::string& password_gbk,
                                const std::string& captcha) {
    return "fmdo=login&dopost=login&gourl=&userid=" + jx::url_encode(account_gbk) + "&pwd=" +
           jx::url_encode(password_gbk) + "&vdcode=" + jx::url_encode(captcha) + "&keeptime=604800";
}

}  // namespace jxtest
