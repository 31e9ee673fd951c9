/*
 * Reads the pin bar, plan and hide time of an opened chat; only "pins" is required.
 */
#include "app/records/pin_bar_data.h"

#include "app/kit/json_read.h"

namespace plimo {

PinBarData PinBarData::fromJson(const Json& value) {
  PinBarData data;
  // Assigns just the inherited part; the members added here are filled next.
  static_cast<PinSnapshot&>(data) = PinSnapshot::fromJson(kit::reqObject(value, "pins"));
  data.plan = ChatPlan::tryParse(kit::memberOrNull(value, "plan"));
  data.hiddenAt = kit::finiteNumber(kit::memberOrNull(value, "hidden_at")).value_or(0);
  return data;
}

}  // namespace plimo
