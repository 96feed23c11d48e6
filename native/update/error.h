#pragma once

#include <stdexcept>

namespace kivara::update {

// Every failure of the update library; what() is the text announced with the
// ERROR status, so it is complete and final where it is thrown.
struct UpdateError : std::runtime_error {
  using runtime_error::runtime_error;
};

}  // namespace kivara::update
