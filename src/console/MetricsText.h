#pragma once

#include <string>

struct ServerStatus;
class RequestMetrics;

// The server's metrics in Prometheus' text format (version 0.0.4): the
// listener's connections, the link, what waits to be written, and the
// requests by type and result with their duration histogram.
std::string MetricsText(const ServerStatus& status, const RequestMetrics& requests);
