/*
 * Defines the interface's virtual destructor out of line, in one place.
 */
#include "core/AnalyticsSink.h"

namespace vyra {

AnalyticsSink::~AnalyticsSink() = default;

}  // namespace vyra
