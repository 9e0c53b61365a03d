/*
 * Runs blocking GET requests over one libcurl handle, with a size limit on the body. create() sets
 * what holds for the client's whole life, and get() adds the URL, headers and proxy route of one
 * request. While curl_easy_perform runs, onHeaderLine decides which response is final and
 * onBodyChunk collects its body, both through a Transfer on get()'s stack; get() then turns what
 * they recorded into a response or a failure. The handle and its error buffer are shared by all
 * requests of a client, so two threads must not call get() on it at once.
 */
#include "update/http_client.hpp"

#include <algorithm>
#include <cctype>
#include <mutex>

#include "base/url.hpp"
#include "update/desktop_proxy.hpp"
#include "update/http_status.hpp"

namespace velmora::update {
namespace {

// Large reads keep the loopback and LAN case from being bound by callbacks.
constexpr long kReceiveBufferBytes = 512 * 1024;
// Ten redirects are followed; an eleventh fails the request.
constexpr long kMaxRedirects = 10;

// curl_global_init need not be thread-safe, so the first client made runs it and the others wait
// for it.
void initCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The four-iterator std::equal also compares lengths, so a mere prefix does not match.
bool equalsIgnoreCase(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) ==
               std::tolower(static_cast<unsigned char>(y));
    });
}

std::string_view trimBlanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() &&
           (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
        s.remove_suffix(1);
    }
    return s;
}

bool isValidHeaderName(std::string_view name) {
    // The punctuation HTTP allows in a header name besides letters and digits. A colon or blank is
    // refused, as it would change where the name ends.
    constexpr std::string_view extra = "!#$%&'*+-.^_`|~";
    return !name.empty() && std::all_of(name.begin(), name.end(), [&](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || extra.find(c) != extra.npos;
    });
}

bool isValidHeaderValue(std::string_view value) {
    // A line break would end the header early and start another. The explicit length 3 keeps the
    // NUL in the set; without it the literal would stop there.
    return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, SlistDeleter>;

std::string bodyLimitMessage(std::uint64_t maxBody) {
    return "the response body exceeds the limit of " + std::to_string(maxBody) + " bytes";
}

// The state of one request while libcurl runs it.
struct Transfer {
    CURL* curl = nullptr;
    std::uint64_t maxBody = 0;
    // Of the response whose headers are arriving; reset by each status line,
    // so redirects and interim responses do not leak into the final one.
    std::optional<std::uint64_t> contentLength;
    bool sawLocation = false;
    // True once the headers of the final response have ended. get() uses it to tell a failure
    // while reading the body from one before any answer.
    bool headersDone = false;
    // Stays 0 until the final headers are in, so onBodyChunk keeps nothing before that.
    long status = 0;
    // Set when a callback stops the transfer over the size limit. libcurl itself then reports just
    // a generic write error.
    std::optional<std::string> limitError;
    std::vector<std::uint8_t> body;
};

bool isSuccess(long status) {
    return status >= 200 && status <= 299;
}

// Failures that say nothing about the server or its certificate, only that
// it could not be reached: another try may work once the network is back.
bool isNetworkFailure(CURLcode code) {
    switch (code) {
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_CONNECT:
        case CURLE_OPERATION_TIMEDOUT:
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_GOT_NOTHING:
            return true;
        default:
            return false;
    }
}

// libcurl calls this once for each header line, line ending included. Returning the full length
// goes on; any other number aborts the transfer.
size_t onHeaderLine(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    std::size_t length = size * count;
    std::string_view line(data, length);
    if (line.starts_with("HTTP/")) {
        t.contentLength.reset();
        t.sawLocation = false;
        t.headersDone = false;
        return length;
    }
    // The blank line ends one block of headers, which may belong to an interim response or a
    // redirect.
    if (trimBlanks(line).empty()) {
        long code = 0;
        curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &code);
        // A 3xx with a Location is followed by libcurl; its headers are not final.
        bool followed = code >= 300 && code <= 399 && t.sawLocation;
        // A 1xx is never final. A 3xx without Location, such as 304, is final because there is
        // nothing to follow.
        if (code >= 200 && !followed) {
            t.headersDone = true;
            t.status = code;
            if (isSuccess(code) && t.contentLength && *t.contentLength > t.maxBody) {
                // Refused before a single byte of the body is read.
                t.limitError = bodyLimitMessage(t.maxBody) +
                               " (Content-Length: " + std::to_string(*t.contentLength) + ")";
                return 0;
            }
        }
        return length;
    }
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos)
        return length;
    std::string_view name = trimBlanks(line.substr(0, colon));
    if (equalsIgnoreCase(name, "content-length")) {
        // A value that is no plain number counts as no length at all; onBodyChunk then enforces
        // the limit by itself.
        t.contentLength = parseContentLength(line.substr(colon + 1));
    } else if (equalsIgnoreCase(name, "location")) {
        t.sawLocation = true;
    }
    return length;
}

size_t onBodyChunk(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    std::size_t length = size * count;
    // Nothing of a non-2xx body is kept: the transfer stops here.
    if (!isSuccess(t.status))
        return 0;
    // onHeaderLine has already refused a length above maxBody, so a server cannot make this
    // reserve more than the limit.
    if (t.body.empty() && t.contentLength)
        t.body.reserve(*t.contentLength);
    // The body never grows past maxBody, so the subtraction cannot wrap. With a limit of 100 and
    // 90 bytes held, a chunk of 11 is refused and one of 10 still fits.
    if (length > t.maxBody - t.body.size()) {
        t.limitError = bodyLimitMessage(t.maxBody);
        return 0;
    }
    t.body.insert(t.body.end(), data, data + length);
    return length;
}

}  // namespace

// Owns the handle and all that must live as long as it does. It sits on the heap behind a
// unique_ptr, so moving an HttpClient leaves its address unchanged.
struct HttpClient::Session {
    CURL* curl = nullptr;
    // libcurl keeps a pointer to this buffer and writes into it, so it must not move or die before
    // the handle.
    char errorText[CURL_ERROR_SIZE] = {};
    // Asked for each request's URL; none when the settings chose the proxy.
    ProxyLookup desktopProxy;
    // The configured proxy as messages show it.
    std::string fixedProxyShown;

    Session() : curl(curl_easy_init()) {}
    ~Session() {
        if (curl)
            curl_easy_cleanup(curl);
    }
    // A copy would clean up the same handle twice.
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
};

// Surrounding blanks and one leading "+" are accepted, so " +123\r\n" gives 123. An empty value, a
// sign alone, "-1" or "1,2" gives nullopt.
std::optional<std::uint64_t> parseContentLength(std::string_view value) {
    value = trimBlanks(value);
    if (value.starts_with('+'))
        value.remove_prefix(1);
    if (value.empty())
        return std::nullopt;
    std::uint64_t total = 0;
    for (char c : value) {
        if (c < '0' || c > '9')
            return std::nullopt;
        auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests total * 10 + digit without computing it. UINT64_MAX ends in 5: with
        // 1844674407370955161 read so far, a digit 5 still fits and a 6 is refused.
        if (total > (UINT64_MAX - digit) / 10)
            return std::nullopt;
        total = total * 10 + digit;
    }
    return total;
}

// Sets options on a handle and keeps the first one libcurl refused.
class Options {
  public:
    explicit Options(CURL* curl) : curl_(curl) {}
    template <typename T>
    void set(CURLoption option, T value, const char* name) {
        // After a refusal the later calls do nothing, so callers can set a whole row of options
        // and check status() once, before the handle is used. curl_easy_setopt is variadic and
        // converts nothing: T must be the exact type the option expects, which is why numbers are
        // passed as long.
        if (failed_.empty()) {
            CURLcode code = curl_easy_setopt(curl_, option, value);
            if (code != CURLE_OK)
                failed_ = std::string("libcurl refused CURLOPT_") + name + ": " +
                          curl_easy_strerror(code);
        }
    }
    Status status() const {
        if (failed_.empty())
            return {};
        return fail(failed_);
    }

  private:
    CURL* curl_;
    std::string failed_;
};

bool hasHeader(const std::vector<HttpHeader>& headers, std::string_view name) {
    return std::any_of(headers.begin(), headers.end(),
                       [&](const HttpHeader& h) { return equalsIgnoreCase(h.name, name); });
}

HttpClient::HttpClient(std::unique_ptr<Session> session) : session_(std::move(session)) {}
// These are defined here, where Session is complete, because unique_ptr needs the full type to
// destroy it.
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;

Result<HttpClient> HttpClient::create(const RequestSettings& settings) {
    initCurlOnce();
    auto session = std::make_unique<Session>();
    CURL* curl = session->curl;
    if (!curl)
        return fail("failed to create the HTTP client");

    // These headers are checked but not stored: get() sends only the list it is given.
    for (const auto& header : settings.headers) {
        if (!isValidHeaderName(header.name) || !isValidHeaderValue(header.value)) {
            return fail("invalid HTTP header `" + header.name + "`");
        }
    }
    std::optional<std::string> proxy;
    if (settings.proxy) {
        std::string text = settings.proxy->find("://") == std::string::npos
                               ? "http://" + *settings.proxy
                               : *settings.proxy;
        auto parsed = parseUrl(text);
        if (!parsed)
            return fail("invalid proxy URL: " + parsed.error().message);
        proxy = text;
        // Messages show only host and port, and the host alone when the port is negative.
        session->fixedProxyShown = parsed->host.value_or("") +
                                   (parsed->port >= 0 ? ":" + std::to_string(parsed->port) : "");
    }

    // Every option is checked: one this libcurl refused would leave its
    // default in force (any protocol, no time limit, another proxy).
    Options options(curl);
    options.set(CURLOPT_ERRORBUFFER, session->errorText, "ERRORBUFFER");
    options.set(CURLOPT_NOSIGNAL, 1L, "NOSIGNAL");  // worker threads: no SIGALRM
    // libcurl copies string options, so the temporary may die after this call. ERRORBUFFER above
    // is not copied.
    options.set(CURLOPT_USERAGENT, std::string(kUpdaterUserAgent).c_str(), "USERAGENT");
    options.set(CURLOPT_PROTOCOLS_STR, "http,https", "PROTOCOLS_STR");
    options.set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https", "REDIR_PROTOCOLS_STR");
    options.set(CURLOPT_FOLLOWLOCATION, 1L, "FOLLOWLOCATION");
    options.set(CURLOPT_MAXREDIRS, kMaxRedirects, "MAXREDIRS");
    options.set(CURLOPT_BUFFERSIZE, kReceiveBufferBytes, "BUFFERSIZE");
    options.set(CURLOPT_SSL_VERIFYPEER, settings.acceptInvalidCerts ? 0L : 1L, "SSL_VERIFYPEER");
    // 2 demands that the certificate names the host. This is separate from the check of the
    // certificate chain, so either can be turned off alone.
    options.set(CURLOPT_SSL_VERIFYHOST, settings.acceptInvalidHostnames ? 0L : 2L,
                "SSL_VERIFYHOST");
    if (settings.timeout)
        options.set(CURLOPT_TIMEOUT_MS, static_cast<long>(settings.timeout->count()), "TIMEOUT_MS");
    // Without either, each request follows the desktop's answer for its URL
    // (see get()); libcurl alone would read only the environment.
    if (proxy) {
        // A configured proxy wins even when noProxy is set too.
        options.set(CURLOPT_PROXY, proxy->c_str(), "PROXY");
    } else if (settings.noProxy) {
        options.set(CURLOPT_PROXY, "", "PROXY");
    } else {
        session->desktopProxy = settings.desktopProxy
                                    ? settings.desktopProxy
                                    : [](const std::string& url) { return askDesktopProxy(url); };
    }
    if (auto ok = options.status(); !ok)
        return std::unexpected(ok.error());
    // Comes after the check, so the hook sees a fully configured handle and may change any option;
    // what it sets is not covered by Options. get() still sets its own options over it.
    if (settings.adjustClient)
        settings.adjustClient(curl);
    return HttpClient(std::move(session));
}

// A final status outside 2xx is not a failure here: it comes back as a response with an empty
// body, and the caller judges it. HttpFailure means that no usable answer arrived or that its body
// could not be read whole.
std::expected<HttpResponse, HttpFailure> HttpClient::get(const std::string& url,
                                                         const std::vector<HttpHeader>& headers,
                                                         std::uint64_t maxBody) {
    auto sendFailure = [&](std::string detail) {
        return std::unexpected(
            HttpFailure{Error("error sending request for url (" + url + "): " + detail), false});
    };
    HeaderList list;
    for (const auto& header : headers) {
        if (!isValidHeaderName(header.name) || !isValidHeaderValue(header.value)) {
            return sendFailure("invalid HTTP header `" + header.name + "`");
        }
        // "Name;" is libcurl's spelling of a header with an empty value.
        std::string line =
            header.value.empty() ? header.name + ";" : header.name + ": " + header.value;
        // On failure this returns null and leaves the old list untouched, still owned by `list`.
        curl_slist* appended = curl_slist_append(list.get(), line.c_str());
        if (!appended)
            return sendFailure("out of memory");
        // Appending to a non-empty list returns the same head, so a reset without this release
        // would free the list just extended.
        list.release();
        list.reset(appended);
    }

    CURL* curl = session_->curl;
    std::string proxyShown = session_->fixedProxyShown;
    if (session_->desktopProxy) {
        // Asked again for each request, since the answer depends on the URL. The default lookup
        // may block this thread until its own time limit.
        auto answers = session_->desktopProxy(url);
        if (!answers)
            return sendFailure(answers.error().message);
        auto route = proxyRouteFor(*answers);
        if (!route)
            return sendFailure(route.error().message);
        Options proxy(curl);
        proxy.set(CURLOPT_PROXY, route->curlProxy.c_str(), "PROXY");
        // The desktop's answer already weighed its exceptions and the
        // environment's; libcurl must not add no_proxy back.
        proxy.set(CURLOPT_NOPROXY, "", "NOPROXY");
        if (auto ok = proxy.status(); !ok)
            return sendFailure(ok.error().message);
        proxyShown = route->shown;
    }
    Transfer transfer;
    transfer.curl = curl;
    transfer.maxBody = maxBody;
    // Text left by an earlier request on this handle would otherwise explain this one's failure.
    session_->errorText[0] = '\0';
    // The handle outlives this call; leave it no pointer into this frame,
    // whatever happens below.
    struct Unhook {
        // The guard is declared after `list` and `transfer`, so it runs before either is
        // destroyed.
        CURL* curl;
        ~Unhook() {
            // Clearing a pointer option cannot fail.
            curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
            curl_easy_setopt(curl, CURLOPT_HEADERDATA, nullptr);
            curl_easy_setopt(curl, CURLOPT_WRITEDATA, nullptr);
        }
    } unhook{curl};
    Options options(curl);
    options.set(CURLOPT_URL, url.c_str(), "URL");
    options.set(CURLOPT_HTTPGET, 1L, "HTTPGET");
    options.set(CURLOPT_HTTPHEADER, list.get(), "HTTPHEADER");
    options.set(CURLOPT_HEADERFUNCTION, onHeaderLine, "HEADERFUNCTION");
    options.set(CURLOPT_HEADERDATA, &transfer, "HEADERDATA");
    options.set(CURLOPT_WRITEFUNCTION, onBodyChunk, "WRITEFUNCTION");
    options.set(CURLOPT_WRITEDATA, &transfer, "WRITEDATA");
    if (auto ok = options.status(); !ok)
        return sendFailure(ok.error().message);
    // Blocks until the transfer ends, and calls both callbacks on this thread. The checks below
    // run in a deliberate order, because a callback that stopped the transfer also leaves an error
    // in `code`.
    CURLcode code = curl_easy_perform(curl);

    auto bodyFailure = [&](std::string detail) {
        return std::unexpected(HttpFailure{
            Error("error reading response body from url (" + url + "): " + detail), true});
    };
    // Comes first, so the message names the limit and not libcurl's write error.
    if (transfer.limitError)
        return bodyFailure(*transfer.limitError);
    // 407 on the response itself (plain http through the proxy) or on the
    // CONNECT that opens an https tunnel.
    long connectStatus = 0;
    curl_easy_getinfo(curl, CURLINFO_HTTP_CONNECTCODE, &connectStatus);
    if (!proxyShown.empty() && (connectStatus == 407 || transfer.status == 407)) {
        return std::unexpected(
            HttpFailure{Error("the proxy " + proxyShown + " asks for a password (" +
                              describeHttpStatus(407) + "), which the update cannot give"),
                        false, true});
    }
    // Must precede the test of `code`: for a 404 with a body, onBodyChunk returns 0 and libcurl
    // reports an error, yet the status is the real answer.
    if (transfer.headersDone && !isSuccess(transfer.status)) {
        return HttpResponse{transfer.status, {}};
    }
    if (code != CURLE_OK) {
        // The buffer usually holds more detail than the fixed text for the code, but libcurl may
        // leave it empty.
        std::string detail =
            session_->errorText[0] ? session_->errorText : curl_easy_strerror(code);
        // The answer had begun, for instance when the connection drops halfway through the
        // package. Such a failure is not marked as a network failure, unlike the ones below.
        if (transfer.headersDone)
            return bodyFailure(detail);
        auto failed = sendFailure(detail);
        failed.error().error.network = isNetworkFailure(code);
        return failed;
    }
    long status = 0;
    // Asked of libcurl again, since transfer.status is 0 unless onHeaderLine saw final headers.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    if (!isSuccess(status))
        return HttpResponse{status, {}};
    return HttpResponse{status, std::move(transfer.body)};
}

}  // namespace velmora::update
