// The credential of tracker-server: a token that every request and stream
// must carry when the server listens beyond loopback (or when a token file is
// named). The token lives in a file only its user can read; the server makes
// it at its first start (32 random bytes from OpenSSL, as hex).
#pragma once

#include <string>
#include <string_view>

namespace server {

// Where the token file is when none is named: $XDG_CONFIG_HOME/quorin/
// server-token, or ~/.config/quorin/server-token.
std::string defaultTokenFile();

// True for an address of the loopback network (127.0.0.0/8, ::1) or
// "localhost".
bool isLoopback(const std::string& address);

class Credential {
  public:
    // No token: every request passes (loopback only).
    Credential() = default;
    // Reads the token from `path`, making the file first (and its directory,
    // mode 0700) when it does not exist: mode 0600, created exclusively,
    // never following a link. A file that another user may read or write, or
    // that is not a regular file of this user, or that holds no token, is
    // refused. False with the reason in `why`.
    bool load(const std::string& path, std::string& why);
    bool required() const { return required_; }
    const std::string& file() const { return file_; }
    // Whether `presented` is the token: both are hashed (SHA-256) and the
    // hashes compared in constant time, so neither the content nor the length
    // of the token leaks through the time a refusal takes.
    bool matches(std::string_view presented) const;

  private:
    bool required_ = false;
    std::string file_;
    unsigned char digest_[32] = {};
};

// The token a request carries: "Authorization: Bearer <token>", else the
// cookie "quorin_token=<token>" (the dashboard's, set when it was opened with
// ?token=); "" for none.
std::string presentedToken(std::string_view authorization, std::string_view cookie);

}  // namespace server
