#include "engine/storage/header_check.h"

#include <stdexcept>

#include "engine/storage/data_file.h"

namespace engine {

void THeaderCheck::Fault(const std::string& text, std::string_view fixed_ending) {
  clean_ = false;
  if (mode_ == TMode::Verify) {
    raise_();
    throw std::logic_error("header verification did not raise");
  }
  if (!owner_) return;
  if (mode_ == TMode::Report) {
    owner_->DoLogMessage(cursor_, text);
  } else {
    owner_->DoLogMessage(cursor_, text + std::string(fixed_ending));
  }
}

}  // namespace engine
