#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

struct MHD_Daemon;
struct MHD_Connection;

// The server could not start; what says why.
class HttpNotStarted : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What one connection may cost the server. Every bound is the server's own,
// applied before a handler runs, whatever a client sends.
struct HttpLimits {
    // Connections at once, and from one address (an IPv6 /64 is one) other
    // than the shared loopback address (IsSharedLoopback).
    std::size_t Connections = 48;
    std::size_t ConnectionsPerAddress = 8;
    // Memory for a request's line and header lines together; past it the
    // request is answered 414 or 431 and the connection closed.
    std::size_t HeadBytes = 16 * 1024;
    std::size_t HeaderLines = 64;
    // The request body (a form), told by Content-Length; longer is 413.
    std::size_t BodyBytes = 64 * 1024;
    // From a connection's start (its TLS handshake included), or from the
    // end of the answer before, until the request head is in; then until
    // the body is. A connection past either is cut.
    std::chrono::milliseconds HeadTime{10'000};
    std::chrono::milliseconds BodyTime{10'000};
};

// A request as a handler sees it: read whole and within the limits.
struct HttpRequest {
    std::string Method;
    std::string Path;
    std::string Peer;       // the client's address as text
    std::string LocalHost;  // the address the connection came in on, as text
    std::vector<std::pair<std::string, std::string>> Headers;
    std::map<std::string, std::string> Query;  // decoded; the first of each name
    std::map<std::string, std::string> Form;   // the urlencoded body, decoded
    std::string Body;

    // The first header of name (any case); empty when none.
    std::string Header(std::string_view name) const;
    std::string QueryValue(const std::string& name) const;
    std::string FormValue(const std::string& name) const;
};

// An answer. Stream, when set, is asked for the body's pieces one after
// another: an empty piece when there is nothing yet, nothing at the end.
struct HttpResponse {
    int Status = 200;
    std::string ContentType = "text/plain; charset=utf-8";
    std::string Body;
    std::vector<std::pair<std::string, std::string>> Headers;
    std::function<std::optional<std::string>()> Stream;

    void Redirect(const std::string& location, int status = 303);
    void SetHeader(std::string name, std::string value);
};

// PEM text of a certificate (with its chain) and its private key.
struct HttpsCredentials {
    std::string Certificate;
    std::string PrivateKey;
};

// An HTTP/1.1 (or HTTPS) server on one address: a thread per connection,
// the connections capped as HttpLimits says, and a watch that cuts any
// connection slower than the deadlines. Bodies are taken only with a
// Content-Length: chunked or compressed request bodies are refused before
// a byte of them is read.
class HttpServer {
public:
    using Handler = std::function<void(const HttpRequest&, HttpResponse&)>;

    HttpServer(HttpLimits limits, Handler handler, std::vector<std::pair<std::string, std::string>> defaultHeaders);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Listens on address:port (0: any free port); with credentials, HTTPS
    // with forward-secret AEAD suites only. Throws HttpNotStarted.
    void Start(const std::string& address, std::uint16_t port, const std::optional<HttpsCredentials>& credentials);
    // Cuts every connection and waits for their threads.
    void Stop();

    std::uint16_t Port() const { return port_; }
    // Connections open now, and refused at once for the caps since start.
    std::size_t ConnectionsOpen() const;
    std::size_t ConnectionsRefused() const;

    // The GnuTLS priorities of the HTTPS server.
    static constexpr const char* TlsPriorities =
        "NONE:+VERS-TLS1.3:+VERS-TLS1.2:+AES-256-GCM:+AES-128-GCM:+CHACHA20-POLY1305:+AEAD:"
        "+ECDHE-RSA:+ECDHE-ECDSA:+GROUP-ALL:+SIGN-ALL:+COMP-NULL:+CTYPE-X509:%SERVER_PRECEDENCE";

    // Why a request head is refused before its body is read: the status and
    // the text; nothing when it may go on. The headers are the request's.
    static std::optional<std::pair<int, std::string>> RefuseHead(
        const std::vector<std::pair<std::string, std::string>>& headers, const HttpLimits& limits);

private:
    struct Connection;
    struct Exchange;
    struct Callbacks;
    friend struct Callbacks;

    enum class Phase { Head, Body, Answer };

    void EnterPhase(Connection* connection, Phase phase);
    bool Answer(MHD_Connection* connection, Exchange& exchange);
    void Watch();

    const HttpLimits limits_;
    const Handler handler_;
    const std::vector<std::pair<std::string, std::string>> defaultHeaders_;
    MHD_Daemon* daemon_ = nullptr;
    std::uint16_t port_ = 0;

    mutable std::mutex mutex_;
    std::map<Connection*, std::unique_ptr<Connection>> connections_;
    std::map<std::string, std::size_t> perAddress_;
    std::size_t refused_ = 0;
    bool watching_ = false;
    std::condition_variable wake_;
    std::thread watch_;
};

// The key that connection and login limits count an address under: an
// IPv4 address (also when mapped into IPv6) as it is, an IPv6 address by
// its /64, since one host may hold a whole /64. Text that is no address is
// its own key.
std::string AddressKey(const std::string& address);

// Whether address is 127.0.0.1 or ::1, where every local browser and SSH
// tunnel comes from: its connections count only against the cap for all.
bool IsSharedLoopback(const std::string& address);
