// An environment of the test's own, handed to the code under test instead of the process's, so
// no test changes the variables of the process it runs in.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "sys/env.hpp"

namespace dartem::testing {

class FakeEnv {
  public:
    FakeEnv() = default;
    FakeEnv(std::initializer_list<std::pair<const std::string, std::string>> variables)
        : variables_(std::make_shared<Variables>(variables)) {}

    // Nothing unsets the variable.
    void set(const std::string& name, std::optional<std::string> value) {
        if (value) {
            (*variables_)[name] = std::move(*value);
        } else {
            variables_->erase(name);
        }
    }

    // Reads this environment as it stands at each call, later changes included.
    sys::EnvReader reader() const {
        return [variables = variables_](std::string_view name) -> std::optional<std::string> {
            const auto found = variables->find(std::string(name));
            if (found == variables->end()) return std::nullopt;
            return found->second;
        };
    }
    operator sys::EnvReader() const { return reader(); }

  private:
    using Variables = std::map<std::string, std::string>;
    std::shared_ptr<Variables> variables_ = std::make_shared<Variables>();
};

}  // namespace dartem::testing
