/*
 * Runs an HTTP or HTTPS server on libmicrohttpd, with a thread for each connection, and hands
 * complete requests to a handler. Accept checks the connection caps, Notify records the
 * connection, Access gathers head and body and then calls Answer, and Completed frees the request
 * and readies the connection for the next one. The connection records, the counts per address and
 * the refusal count are shared between threads under mutex_. Each record carries a phase and its
 * start time, from which Watch finds connections that are too slow. Stop ends the watch first,
 * then the daemon.
 */
#include "console/HttpServer.h"

#include "console/LoopbackPeer.h"

#include "common/TextCompare.h"
#include "console/WebText.h"

#include <microhttpd.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>

namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

// How often the watch looks for connections past their deadline.
constexpr auto WatchPass = 100ms;

// Any other address family leaves the buffer zeroed and gives an empty text.
std::string AddressText(const sockaddr* address)
{
    char text[INET6_ADDRSTRLEN] = {};
    if (address->sa_family == AF_INET)
        ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text, sizeof text);
    else if (address->sa_family == AF_INET6)
        ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, text, sizeof text);
    return text;
}

// The address the client reached, which the listening address does not tell when the server
// listens on all interfaces.
std::string LocalAddress(int socket)
{
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    if (::getsockname(socket, reinterpret_cast<sockaddr*>(&local), &length) != 0)
        return {};
    return AddressText(reinterpret_cast<const sockaddr*>(&local));
}

// Sends a short plain text without the handler. The library copies the text, so the caller's
// string may go once this returns.
MHD_Result Queue(MHD_Connection* connection, int status, const std::string& text,
                 const std::vector<std::pair<std::string, std::string>>& headers)
{
    MHD_Response* response =
        MHD_create_response_from_buffer(text.size(), const_cast<char*>(text.data()), MHD_RESPMEM_MUST_COPY);
    if (!response)
        return MHD_NO;
    for (const auto& [name, value] : headers)
        MHD_add_response_header(response, name.c_str(), value.c_str());
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, "text/plain; charset=utf-8");
    const MHD_Result queued = MHD_queue_response(connection, static_cast<unsigned>(status), response);
    // Drops only this function's reference; the queued response holds its own until it is sent.
    MHD_destroy_response(response);
    return queued;
}

// The library passes a null value for a query argument without an equals sign, and a std::string
// must not be built from null. MHD_YES keeps the iteration going.
MHD_Result CollectPair(void* cls, MHD_ValueKind, const char* key, const char* value)
{
    auto* pairs = static_cast<std::vector<std::pair<std::string, std::string>>*>(cls);
    pairs->emplace_back(key ? key : "", value ? value : "");
    return MHD_YES;
}

// A stream's pieces handed to the server as it asks, at most max bytes
// at a time.
struct StreamState {
    // Gives the next piece, an empty string when there is nothing yet, or nullopt at the end.
    std::function<std::optional<std::string>()> Next;
    // What is left of the last piece; Next is not asked again until this is used up.
    std::string Pending;
};

// A piece larger than max goes out over several calls: 10000 bytes with max at 4096 leave as 4096,
// 4096 and 1808.
ssize_t ReadStream(void* cls, std::uint64_t, char* buffer, std::size_t max)
{
    auto* state = static_cast<StreamState*>(cls);
    if (state->Pending.empty()) {
        std::optional<std::string> piece = state->Next();
        if (!piece)
            return MHD_CONTENT_READER_END_OF_STREAM;
        state->Pending = std::move(*piece);
        // Zero does not end the stream: the library will ask again.
        if (state->Pending.empty())
            return 0;
    }
    const std::size_t size = std::min(max, state->Pending.size());
    std::memcpy(buffer, state->Pending.data(), size);
    state->Pending.erase(0, size);
    return static_cast<ssize_t>(size);
}

} // namespace

// The key under which connections are counted. An IPv4 address stays as it is, and an IPv6 address
// is cut to its first 64 bits, since one client commonly has a whole /64 to pick addresses from:
// ::1 becomes ::/64. Text that is no IPv6 address comes back unchanged.
std::string AddressKey(const std::string& address)
{
    in6_addr v6{};
    if (::inet_pton(AF_INET6, address.c_str(), &v6) != 1)
        return address;
    // IPv4 clients of an IPv6 socket appear in this form. Their first 8 bytes are all zero, so
    // without this step they would all share the key ::/64.
    if (IN6_IS_ADDR_V4MAPPED(&v6)) {
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &v6.s6_addr[12], text, sizeof text);
        return text;
    }
    std::fill(std::begin(v6.s6_addr) + 8, std::end(v6.s6_addr), 0);
    char text[INET6_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET6, &v6, text, sizeof text);
    return std::string(text) + "/64";
}

// As one address, the local browsers and SSH tunnels would share a few
// connections, and any one of them could shut the others out. Only this
// machine's users send from there, and the cap for all still bounds them.
bool IsSharedLoopback(const std::string& address)
{
    // Compares the address as AddressText writes it, not its AddressKey: the key of ::1 is ::/64,
    // which would match nothing here.
    return address == "127.0.0.1" || address == "::1" || address == "::ffff:127.0.0.1";
}

// The first header of that name counts. A missing header and an empty one look the same to the
// caller.
std::string HttpRequest::Header(std::string_view name) const
{
    for (const auto& [key, value] : Headers)
        if (EqualsIgnoringCase(key, name))
            return value;
    return {};
}

std::string HttpRequest::QueryValue(const std::string& name) const
{
    const auto found = Query.find(name);
    return found == Query.end() ? std::string() : found->second;
}

std::string HttpRequest::FormValue(const std::string& name) const
{
    const auto found = Form.find(name);
    return found == Form.end() ? std::string() : found->second;
}

void HttpResponse::Redirect(const std::string& location, int status)
{
    Status = status;
    SetHeader("Location", location);
}

// Adds and does not replace: two calls with the same name send two lines, as several Set-Cookie
// headers need.
void HttpResponse::SetHeader(std::string name, std::string value)
{
    Headers.emplace_back(std::move(name), std::move(value));
}

// One connection as the caps and the watch see it.
struct HttpServer::Connection {
    // The AddressKey of the peer, kept so that closing lowers the same count that opening raised.
    std::string Key;
    // -1 when the library gave no descriptor; the watch then leaves the connection alone.
    int Socket = -1;
    std::string LocalHost;
    // Now and Since change together in EnterPhase under mutex_, because the watch reads them from
    // its own thread.
    Phase Now = Phase::Head;
    SteadyClock::time_point Since = SteadyClock::now();
    // Set once the watch has shut the socket down, so that later passes skip it. The record stays,
    // and counts towards the caps, until the library reports the connection closed.
    bool Cut = false;
};

// One request on its way in.
struct HttpServer::Exchange {
    // Filled over several calls of Access: the head first, then the body piece by piece, the rest
    // in Answer.
    HttpRequest Request;
    // The head was answered with an error; no more of this request is taken in.
    bool Refused = false;
};

struct HttpServer::Callbacks {
    // Only checks the caps; the counts go up in Notify when the connection starts. The comparison
    // is made before the newcomer is counted, so with ConnectionsPerAddress at 4 the fifth
    // connection from one key is refused.
    static MHD_Result Accept(void* cls, const sockaddr* address, socklen_t)
    {
        auto& self = *static_cast<HttpServer*>(cls);
        const std::string text = AddressText(address);
        const std::string key = AddressKey(text);
        std::lock_guard lock(self.mutex_);
        const auto found = self.perAddress_.find(key);
        if (self.connections_.size() >= self.limits_.Connections ||
            (!IsSharedLoopback(text) && found != self.perAddress_.end() &&
             found->second >= self.limits_.ConnectionsPerAddress)) {
            ++self.refused_;
            return MHD_NO;
        }
        return MHD_YES;
    }

    static void Notify(void* cls, MHD_Connection* connection, void** context, MHD_ConnectionNotificationCode code)
    {
        auto& self = *static_cast<HttpServer*>(cls);
        if (code == MHD_CONNECTION_NOTIFY_STARTED) {
            auto entry = std::make_unique<Connection>();
            const MHD_ConnectionInfo* peer = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
            const MHD_ConnectionInfo* socket = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
            entry->Key = peer ? AddressKey(AddressText(peer->client_addr)) : std::string();
            entry->Socket = socket ? socket->connect_fd : -1;
            entry->LocalHost = entry->Socket >= 0 ? LocalAddress(entry->Socket) : std::string();
            *context = entry.get();
            // The peer and socket were looked up before this lock, so it covers only the shared
            // maps.
            std::lock_guard lock(self.mutex_);
            ++self.perAddress_[entry->Key];
            // The map takes ownership, keyed by the record's own address. Moving the unique_ptr
            // does not move the record, so the pointer left in the library's context stays valid
            // until the erase below.
            self.connections_.emplace(entry.get(), std::move(entry));
            return;
        }
        // Closed: the socket is still open here, so the watch never cuts a
        // descriptor that another connection has since been given.
        auto* entry = static_cast<Connection*>(*context);
        if (!entry)
            return;
        std::lock_guard lock(self.mutex_);
        // An entry goes when its count reaches zero, so the map holds only addresses with open
        // connections. This must come before the erase of the record, which frees the Key used
        // here.
        if (const auto found = self.perAddress_.find(entry->Key); found != self.perAddress_.end() && --found->second == 0)
            self.perAddress_.erase(found);
        self.connections_.erase(entry);
        *context = nullptr;
    }

    // The library calls this several times for one request: once when the head is in, then for
    // each piece of the body, and at last with an upload size of zero. The context pointer carries
    // the Exchange from call to call, and null marks the first.
    static MHD_Result Access(void* cls, MHD_Connection* connection, const char* url, const char* method,
                             const char*, const char* upload, std::size_t* uploadSize, void** context)
    {
        auto& self = *static_cast<HttpServer*>(cls);
        const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
        auto* entry = info ? static_cast<Connection*>(info->socket_context) : nullptr;
        auto* exchange = static_cast<Exchange*>(*context);
        if (!exchange) {
            // The head is in: refuse what the body would cost before reading it.
            auto fresh = std::make_unique<Exchange>();
            // The headers are copied into the request here, so RefuseHead can judge them before
            // any of the body is taken.
            MHD_get_connection_values(connection, MHD_HEADER_KIND, CollectPair, &fresh->Request.Headers);
            fresh->Request.Method = method;
            fresh->Request.Path = url;
            *context = fresh.release();
            // Owned by the library's context from here on; Completed deletes it, however the
            // request ends.
            exchange = static_cast<Exchange*>(*context);
            // Starts a fresh clock: the body gets its full BodyTime, however long the head took.
            self.EnterPhase(entry, Phase::Body);
            if (const auto refusal = RefuseHead(exchange->Request.Headers, self.limits_)) {
                exchange->Refused = true;
                // Closing the connection keeps an unread body from being taken for the next
                // request.
                return Queue(connection, refusal->first, refusal->second + "\n", {{"Connection", "close"}});
            }
            return MHD_YES;
        }
        if (exchange->Refused)
            return MHD_NO;
        if (*uploadSize > 0) {
            // Content-Length was checked; a body longer than it said is cut.
            if (exchange->Request.Body.size() + *uploadSize > self.limits_.BodyBytes)
                return MHD_NO;
            // The size was checked before this append, so Body never grows past BodyBytes.
            exchange->Request.Body.append(upload, *uploadSize);
            *uploadSize = 0;
            // The upload size set to zero tells the library that the whole piece was used;
            // otherwise it would offer the rest again.
            return MHD_YES;
        }
        // From here the watch sets no deadline, so a slow handler or a long stream is not cut by
        // it.
        self.EnterPhase(entry, Phase::Answer);
        if (entry)
            exchange->Request.LocalHost = entry->LocalHost;
        return self.Answer(connection, *exchange) ? MHD_YES : MHD_NO;
    }

    // Runs when a request ends, whether it was answered or broken off. Going back to the head
    // phase restarts the clock, so a kept-alive connection has HeadTime to send its next head.
    // Deleting a null context does nothing.
    static void Completed(void* cls, MHD_Connection* connection, void** context, MHD_RequestTerminationCode)
    {
        auto& self = *static_cast<HttpServer*>(cls);
        delete static_cast<Exchange*>(*context);
        *context = nullptr;
        const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
        self.EnterPhase(info ? static_cast<Connection*>(info->socket_context) : nullptr, Phase::Head);
    }
};

HttpServer::HttpServer(HttpLimits limits, Handler handler, std::vector<std::pair<std::string, std::string>> defaultHeaders)
    : limits_(limits), handler_(std::move(handler)), defaultHeaders_(std::move(defaultHeaders))
{
}

// The library's callbacks and the watch thread hold this object's address, so both must have ended
// before its members go.
HttpServer::~HttpServer()
{
    Stop();
}

// Goes through the headers in the order received, and the first one at fault decides the status.
// Nothing returned means the body may be read; a request without Content-Length passes.
std::optional<std::pair<int, std::string>> HttpServer::RefuseHead(
    const std::vector<std::pair<std::string, std::string>>& headers, const HttpLimits& limits)
{
    if (headers.size() > limits.HeaderLines)
        return std::pair{431, std::string("请求的头部行太多")};
    bool hasLength = false;
    for (const auto& [name, value] : headers) {
        // Without a length in the head, the size of the body could not be judged before reading
        // it.
        if (EqualsIgnoringCase(name, "Transfer-Encoding"))
            return std::pair{411, std::string("请求正文必须带 Content-Length，不接受分块传送")};
        if (EqualsIgnoringCase(name, "Content-Encoding"))
            return std::pair{415, std::string("不接受压缩的请求正文")};
        if (EqualsIgnoringCase(name, "Content-Length")) {
            // At most 19 digits keep stoull from overflowing: 9999999999999999999 still fits in 64
            // bits without a sign.
            const bool digits = !value.empty() && value.size() <= 19 &&
                                std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; });
            // A second Content-Length is refused even when it repeats the first, as the two could
            // disagree about where the body ends.
            if (!digits || hasLength)
                return std::pair{400, std::string("Content-Length 无效")};
            hasLength = true;
            // A length equal to BodyBytes still passes.
            if (std::stoull(value) > limits.BodyBytes)
                return std::pair{413, std::string("请求正文太大")};
        }
    }
    return std::nullopt;
}

// Sets the phase and restarts its clock in one step under the lock, so the watch cannot measure a
// new phase from an old start. Without a record it does nothing.
void HttpServer::EnterPhase(Connection* connection, Phase phase)
{
    if (!connection)
        return;
    std::lock_guard lock(mutex_);
    connection->Now = phase;
    connection->Since = SteadyClock::now();
}

// Completes the request, runs the handler and queues what it gave. False means that nothing was
// queued; Access then returns MHD_NO, and the library closes the connection.
bool HttpServer::Answer(MHD_Connection* connection, Exchange& exchange)
{
    HttpRequest& request = exchange.Request;
    if (const MHD_ConnectionInfo* peer = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS))
        request.Peer = AddressText(peer->client_addr);
    std::vector<std::pair<std::string, std::string>> query;
    MHD_get_connection_values(connection, MHD_GET_ARGUMENT_KIND, CollectPair, &query);
    for (auto& [name, value] : query)
        request.Query.emplace(std::move(name), std::move(value));
    constexpr std::string_view FormType = "application/x-www-form-urlencoded";
    // Only the start is compared, so a charset parameter after the type does no harm. The string
    // from Header lives to the end of this condition, long enough for the view on it.
    if (EqualsIgnoringCase(std::string_view(request.Header("Content-Type")).substr(0, FormType.size()), FormType))
        request.Form = ParseForm(request.Body);

    HttpResponse answer;
    try {
        handler_(request, answer);
    } catch (const std::exception&) {
        // Drops whatever the handler had set before it threw, headers and stream included. An
        // exception must not travel on into the C library that called us.
        answer = HttpResponse{};
        answer.Status = 500;
        answer.Body = "内部错误\n";
    }

    MHD_Response* response = nullptr;
    // A stream goes before a body: when both are set, Body is not sent.
    if (answer.Stream) {
        auto* state = new StreamState{std::move(answer.Stream), {}};
        // The size is unknown in advance, so the library asks ReadStream for blocks until it
        // reports the end. The response now owns state and frees it through the last argument.
        response = MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, 4096, ReadStream, state,
                                                     [](void* cls) { delete static_cast<StreamState*>(cls); });
        // No response was made, so its free callback will not run.
        if (!response)
            delete state;
    } else {
        // The library must copy the body, since answer is gone before the bytes are sent.
        response = MHD_create_response_from_buffer(answer.Body.size(), answer.Body.data(), MHD_RESPMEM_MUST_COPY);
    }
    if (!response)
        return false;
    for (const auto& [name, value] : defaultHeaders_)
        MHD_add_response_header(response, name.c_str(), value.c_str());
    for (const auto& [name, value] : answer.Headers)
        MHD_add_response_header(response, name.c_str(), value.c_str());
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, answer.ContentType.c_str());
    const MHD_Result queued = MHD_queue_response(connection, static_cast<unsigned>(answer.Status), response);
    MHD_destroy_response(response);
    return queued == MHD_YES;
}

// Throws HttpNotStarted when the address does not parse or the daemon does not start. The watch is
// started last, so a failed start leaves no thread behind.
void HttpServer::Start(const std::string& address, std::uint16_t port, const std::optional<HttpsCredentials>& credentials)
{
    sockaddr_storage bind{};
    // With a thread for each connection, a handler that blocks holds up only its own client.
    unsigned flags = MHD_USE_THREAD_PER_CONNECTION | MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_POLL | MHD_USE_ITC;
    // inet_pton both tests the text and fills in the address, so the branch that succeeds has only
    // the family and the port left to set.
    if (auto* v4 = reinterpret_cast<sockaddr_in*>(&bind); ::inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
    } else if (auto* v6 = reinterpret_cast<sockaddr_in6*>(&bind); ::inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        flags |= MHD_USE_IPv6;
    } else {
        throw HttpNotStarted(address + " 不是 IP 地址");
    }
    if (credentials)
        flags |= MHD_USE_TLS;

    // A connection's buffer holds its request line and header lines; what
    // does not fit is refused by the library with 414 or 431.
    std::vector<MHD_OptionItem> options{
        {MHD_OPTION_SOCK_ADDR, 0, &bind},
        // Above the cap that AcceptPolicy keeps: at its own limit the library
        // would leave new connections waiting unaccepted, uncounted.
        {MHD_OPTION_CONNECTION_LIMIT, static_cast<intptr_t>(limits_.Connections + 1), nullptr},
        {MHD_OPTION_CONNECTION_MEMORY_LIMIT, static_cast<intptr_t>(limits_.HeadBytes), nullptr},
        {MHD_OPTION_CONNECTION_TIMEOUT,
         static_cast<intptr_t>(std::max<std::int64_t>(
             1, std::chrono::duration_cast<std::chrono::seconds>(limits_.HeadTime + limits_.BodyTime).count())),
         nullptr},
    };
    options.push_back({MHD_OPTION_NOTIFY_CONNECTION, reinterpret_cast<intptr_t>(&Callbacks::Notify), this});
    options.push_back({MHD_OPTION_NOTIFY_COMPLETED, reinterpret_cast<intptr_t>(&Callbacks::Completed), this});
    if (credentials) {
        // These options take the PEM text itself, not a file name; the casts are there because an
        // option item carries a plain void pointer.
        options.push_back({MHD_OPTION_HTTPS_MEM_CERT, 0, const_cast<char*>(credentials->Certificate.c_str())});
        options.push_back({MHD_OPTION_HTTPS_MEM_KEY, 0, const_cast<char*>(credentials->PrivateKey.c_str())});
        options.push_back({MHD_OPTION_HTTPS_PRIORITIES, 0, const_cast<char*>(TlsPriorities)});
    }
    // The array is passed without a length, so this entry must come last.
    options.push_back({MHD_OPTION_END, 0, nullptr});

    daemon_ = MHD_start_daemon(flags, port, &Callbacks::Accept, this, &Callbacks::Access, this, MHD_OPTION_ARRAY,
                               options.data(), MHD_OPTION_END);
    if (!daemon_)
        throw HttpNotStarted("无法在 " + address + " 的端口 " + std::to_string(port) + " 上监听");
    // For port 0 the system picks a free port, and only the daemon can tell which.
    const MHD_DaemonInfo* bound = MHD_get_daemon_info(daemon_, MHD_DAEMON_INFO_BIND_PORT);
    port_ = bound ? bound->port : port;
    {
        std::lock_guard lock(mutex_);
        // Must be set before the thread starts, or Watch could find it false and end at once.
        watching_ = true;
    }
    watch_ = std::thread([this] { Watch(); });
}

// May be called again: without a daemon it returns at once. The lock is released before the join
// and the stop, because Watch needs it to finish and the closing connections take it in Notify and
// Completed; holding it here would deadlock.
void HttpServer::Stop()
{
    if (!daemon_)
        return;
    {
        std::lock_guard lock(mutex_);
        watching_ = false;
    }
    wake_.notify_all();
    watch_.join();
    MHD_stop_daemon(daemon_);
    daemon_ = nullptr;
}

std::size_t HttpServer::ConnectionsOpen() const
{
    std::lock_guard lock(mutex_);
    return connections_.size();
}

std::size_t HttpServer::ConnectionsRefused() const
{
    std::lock_guard lock(mutex_);
    return refused_;
}

// Cuts a connection whose head or body is slower than its deadline: the
// socket is shut down, which ends the connection's thread at its next read.
void HttpServer::Watch()
{
    // Held through each pass, so Notify cannot free a record while it is looked at; the wait below
    // releases it between passes.
    std::unique_lock lock(mutex_);
    while (watching_) {
        const auto now = SteadyClock::now();
        for (auto& [key, connection] : connections_) {
            const auto limit = connection->Now == Phase::Head ? limits_.HeadTime
                               : connection->Now == Phase::Body ? limits_.BodyTime
                                                                            : std::chrono::milliseconds::max();
            // The test for the answer phase must stand before the subtraction is compared:
            // milliseconds::max would overflow when converted to the clock's finer unit.
            if (!connection->Cut && connection->Now != Phase::Answer && now - connection->Since > limit &&
                connection->Socket >= 0) {
                ::shutdown(connection->Socket, SHUT_RDWR);
                connection->Cut = true;
            }
        }
        // A deadline is noticed at the next pass, so with a HeadTime of 10 s the cut comes up to
        // about 0.1 s late. Stop wakes the wait early, and a wake-up without cause only brings the
        // next pass forward.
        wake_.wait_for(lock, WatchPass);
    }
}
