/*
 * Builds the reply from the caller's chosen keys, the agency table in rules and the product
 * constants; it keeps no state of its own.
 */
#include "tavrel_cek/webapp/state.hpp"

#include "tavrel_cek/product.hpp"
#include "tavrel_cek/rules.hpp"

namespace tavrel_cek::webapp {

using support::json::Value;

Value state_reply(const std::vector<std::string>& chosen) {
  // Starts as an explicit empty object, filled with one key-to-name member per agency.
  Value all = Value(support::json::Object{});
  for (const auto& a : rules::AGENCIES()) all.add(a.key, a.name);
  return Value::object({{"product", PRODUCT_NAME},
                        {"version", VERSION},
                        {"agencies", Value(support::json::Array(chosen.begin(), chosen.end()))},
                        {"all_agencies", all},
                        {"rules_checked", rules::CHECKED}});
}

}  // namespace tavrel_cek::webapp
