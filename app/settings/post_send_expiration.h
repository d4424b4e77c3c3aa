#pragma once

#include <chrono>

namespace nuvra {

class Preferences;

// How long a patient row lives after a successful send: the preference
// "post_send_expiration_minutes", 720 by default, kept between 1 minute and 21 days.
int loadPostSendExpirationMinutes(const Preferences& preferences);
std::chrono::minutes postSendExpiration();

}  // namespace nuvra
