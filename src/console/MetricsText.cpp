/*
 * Builds one page of metrics text from the server's status, the request counts and the
 * process-wide encoder and FIAS counters. MetricsText passes a single MetricsWriter through the
 * Write functions in turn; each appends its families to the writer's string, and Take hands the
 * finished text over at the end. The text format wants the samples of a family in one group under
 * its HELP and TYPE lines, so a family is finished before the next one begins. Counters are only
 * read here, while other threads may go on adding to them.
 */
#include "console/MetricsText.h"

#include "console/ConsoleBackend.h"
#include "console/RequestMetrics.h"
#include "doorlock/EncoderMetrics.h"
#include "fias/FiasKeyMetrics.h"

#include <cstdio>
#include <string_view>

namespace {

// Collects the page as one string. It checks neither names nor order: the caller writes Family
// once, then that family's samples, and escapes label values beforehand.
class MetricsWriter {
public:
    void Family(std::string_view name, std::string_view type, std::string_view help)
    {
        text_.append("# HELP ").append(name).append(" ").append(help).append("\n");
        text_.append("# TYPE ").append(name).append(" ").append(type).append("\n");
    }
    void Sample(std::string_view name, std::string_view labels, std::string_view value)
    {
        text_.append(name);
        // Labels come ready joined, such as kind="ReadCard",result="ok"; without labels the braces
        // are left out, which gives "name 5".
        if (!labels.empty())
            text_.append("{").append(labels).append("}");
        text_.append(" ").append(value).append("\n");
    }
    // Whole numbers are printed digit for digit, where Number would round them beyond nine digits.
    void Sample(std::string_view name, std::string_view labels, std::uint64_t value)
    {
        Sample(name, labels, std::to_string(value));
    }
    void Single(std::string_view name, std::string_view type, std::string_view help, std::uint64_t value)
    {
        Family(name, type, help);
        Sample(name, {}, value);
    }
    // Moves the text out instead of copying it, so the writer is finished with after this call.
    std::string Take() { return std::move(text_); }

private:
    std::string text_;
};

// Nine significant digits print a bound of 0.1 as "0.1", where seventeen would give
// 0.10000000000000001. The longest finite result, with sign and exponent, has 16 characters, so
// the buffer of 32 is enough.
std::string Number(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", value);
    return text;
}

// Writes the three series the format expects of a histogram: _bucket, _sum and _count. Its buckets
// are cumulative, le="0.5" counting whatever took 0.5 seconds or less, so BucketCount has to give
// running totals and, at the index past the last bound, the total of all.
void WriteHistogram(MetricsWriter& out, const std::string& name, std::string_view help,
                    const DurationHistogram& histogram)
{
    out.Family(name, "histogram", help);
    for (std::size_t bucket = 0; bucket < DurationHistogram::BucketBounds.size(); ++bucket)
        out.Sample(name + "_bucket", "le=\"" + Number(DurationHistogram::BucketBounds[bucket]) + "\"",
                   histogram.BucketCount(bucket));
    // Read once and used for both +Inf and _count: the format wants the two equal, and a second
    // read could already include an operation that ended in between.
    const std::uint64_t all = histogram.BucketCount(DurationHistogram::BucketBounds.size());
    out.Sample(name + "_bucket", "le=\"+Inf\"", all);
    out.Sample(name + "_sum", {}, Number(histogram.SumSeconds()));
    out.Sample(name + "_count", {}, all);
}

void WriteRequests(MetricsWriter& out, const RequestMetrics& requests)
{
    out.Family("lockgate_requests_total", "counter", "Requests handled, by request type and result.");
    for (std::size_t kind = 0; kind < RequestMetrics::Kinds.size(); ++kind)
        for (std::size_t result = 0; result < RequestMetrics::ResultNames.size(); ++result) {
            const std::uint64_t count = requests.Count(kind, static_cast<RequestMetrics::Result>(result));
            // A pair that has not occurred gets no line; its series begins with its first count.
            if (count == 0)
                continue;
            // Kind 1 with result 0 gives kind="ReadCard",result="ok". Both texts come from fixed
            // tables with nothing in them to escape.
            std::string labels = "kind=\"";
            labels.append(RequestMetrics::Kinds[kind]).append("\",result=\"");
            labels.append(RequestMetrics::ResultNames[result]).append("\"");
            out.Sample("lockgate_requests_total", labels, count);
        }

    WriteHistogram(out, "lockgate_request_duration_seconds", "Time from a request read in full to its handler's end.",
                   requests.Durations());
}

void WriteEncoder(MetricsWriter& out, const EncoderMetrics& encoder)
{
    WriteHistogram(out, "lockgate_encoder_operation_duration_seconds",
                   "Time of each operation on the card encoder (connect, issue, read, erase) once it had the encoder.",
                   encoder.Operations);
    // A lone counter that orders no other data, so a relaxed read is enough.
    out.Single("lockgate_encoder_busy_total", "counter",
               "Operations refused because another one held the encoder.",
               encoder.BusyRefusals.load(std::memory_order_relaxed));
}

void WriteFiasKeys(MetricsWriter& out, const FiasKeyMetrics& keys)
{
    out.Family("lockgate_fias_key_records_total", "counter",
               "Key records the FIAS link answered, by record type and answer status.");
    for (std::size_t type = 0; type < FiasKeyMetrics::Types.size(); ++type)
        for (std::size_t status = 0; status < FiasKeyMetrics::Statuses.size(); ++status) {
            const std::uint64_t count = keys.Count(type, status);
            // As with the requests, only pairs of type and status that have occurred are written.
            if (count == 0)
                continue;
            std::string labels = "type=\"";
            labels.append(FiasKeyMetrics::Types[type]).append("\",status=\"");
            labels.append(FiasKeyMetrics::Statuses[status]).append("\"");
            out.Sample("lockgate_fias_key_records_total", labels, count);
        }
}

// A label value as the text format wants it: backslash, quote and line
// end escaped. Encoder codes come from the settings.
std::string LabelValue(std::string_view text)
{
    std::string value;
    for (const char c : text) {
        // The backslash goes in ahead of the character itself, so a"b becomes a\"b.
        if (c == '\\' || c == '"')
            value += '\\';
        // A raw line end would cut the sample in two; it becomes a backslash and the letter n.
        if (c == '\n')
            value += "\\n";
        else
            value += c;
    }
    return value;
}

void WriteFiasDesks(MetricsWriter& out, const std::vector<FiasDeskState>& desks)
{
    // Without desks neither family appears, not even its HELP and TYPE lines.
    if (desks.empty())
        return;
    out.Family("lockgate_fias_desk_up", "gauge", "Whether the FIAS link to the desk serving the encoder is up.");
    for (const FiasDeskState& desk : desks)
        out.Sample("lockgate_fias_desk_up", "kc=\"" + LabelValue(desk.EncoderCode) + "\"", desk.Up ? 1 : 0);
    out.Family("lockgate_fias_routed_total", "counter",
               "Key records routed to a desk and answered to the PMS, by encoder code and answer status.");
    // A second pass over the desks: writing both families in one loop would mix their samples and
    // break up the groups.
    for (const FiasDeskState& desk : desks)
        for (std::size_t status = 0; status < FiasKeyMetrics::Statuses.size(); ++status) {
            if (desk.Routed[status] == 0)
                continue;
            std::string labels = "kc=\"" + LabelValue(desk.EncoderCode) + "\",status=\"";
            labels.append(FiasKeyMetrics::Statuses[status]).append("\"");
            out.Sample("lockgate_fias_routed_total", labels, desk.Routed[status]);
        }
}

} // namespace

std::string MetricsText(const ServerStatus& status, const RequestMetrics& requests)
{
    MetricsWriter out;
    out.Single("lockgate_listener_up", "gauge", "Whether the request listener is listening.",
               status.Listener.empty() ? 0 : 1);
    out.Single("lockgate_connections_open", "gauge", "Connections the request listener holds.",
               status.ConnectionsOpen);
    out.Family("lockgate_connections_refused_total", "counter",
               "Connections closed as soon as accepted, by reason.");
    // Both reasons are written even at zero, unlike the request and key counts, so these series
    // exist from the start.
    out.Sample("lockgate_connections_refused_total", "reason=\"over_cap\"", status.ConnectionsRefusedOverCap);
    out.Sample("lockgate_connections_refused_total", "reason=\"peer_not_allowed\"", status.ConnectionsRefusedPeer);
    out.Single("lockgate_connections_timed_out_total", "counter",
               "Connections closed because a request or an answer did not finish in time.",
               status.ConnectionsTimedOut);
    out.Single("lockgate_fias_link_up", "gauge", "Whether the FIAS link is up (0 when it is off).",
               status.FiasUp ? 1 : 0);
    // EncoderHostOk may hold no value; the gauge is then left out, which keeps that case apart
    // from a 0 for a host that is not working.
    if (status.EncoderHostOk)
        out.Single("lockgate_encoder_host_up", "gauge", "Whether the encoder library's host process is working.",
                   *status.EncoderHostOk ? 1 : 0);
    out.Single("lockgate_records_pending", "gauge", "Card records not yet written to the record store.",
               status.RecordsPending);
    out.Single("lockgate_log_entries_pending", "gauge", "Log entries not yet written to the daily log.",
               status.LogEntriesPending);
    out.Single("lockgate_log_entries_lost_total", "counter", "Log entries that could not be written.",
               status.LogEntriesLost);
    out.Single("lockgate_uptime_seconds", "gauge", "Seconds since the server started.",
               static_cast<std::uint64_t>(status.Uptime.count()));
    WriteRequests(out, requests);
    // The encoder and key counters are taken from process-wide instances, not from the caller's
    // arguments.
    WriteEncoder(out, EncoderMetrics::Instance());
    WriteFiasKeys(out, FiasKeyMetrics::Instance());
    WriteFiasDesks(out, status.FiasDesks);
    return out.Take();
}
