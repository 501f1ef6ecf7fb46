// The hub token check: one request to the hub's account endpoint on a client of its own.
#pragma once

#include <optional>
#include <string>

#include "base/app_error.h"
#include "base/expected.h"
#include "json/json.h"

namespace brisel {

// The account name of a whoami answer: the first of "fullname", "name", "username" present,
// when it is a text; and the e-mail when "email" is a text.
struct AccountFields {
  std::optional<std::string> username;
  std::optional<std::string> email;
};
AccountFields account_fields(const SortedJson& answer);

// The TokenValidation answer: valid, username, email, error, scopes. On success the account
// fields and the time of the check are saved (the token itself is not); the only failure is
// that save's (a full disk), answered as a change of a setting is.
Expected<Json, AppError> validate_hf_token(const std::string& token,
                                           const std::optional<std::string>& proxy_url);

}  // namespace brisel
