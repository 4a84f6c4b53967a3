// /metrics: the records as Prometheus text (exposition format 0.0.4), for a plant that graphs the
// line in its own Prometheus and Grafana: units by station, batch and result, failed units by
// step, step durations as a histogram, units under way and whether each station is up.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "records/recordstore.h"

namespace tvview {

// The exposition; false with strError when the store cannot be read.
bool MetricsText(tvrec::CRecordStore& store, int64_t nNowMs, std::string& strOut,
                 std::string& strError);

// Upper bounds of the step-duration histogram, in milliseconds.
const std::vector<int64_t>& StepBucketsMs();

// A label value as the format wants it: backslash, quote and line break escaped, bytes that are
// not UTF-8 replaced by U+FFFD.
std::string MetricLabelValue(std::string_view str);

}  // namespace tvview
