/*
 * Runs HTTP requests on one worker thread and hands the results to a main queue. Start puts a
 * Transfer into the mutex-guarded Shared state and wakes the worker; Run takes it out, Begin
 * configures its libcurl handle, and Finish builds the Response and posts the completion. The live
 * set decides whether a completion may still run: Cancel, the destructor and the posted task
 * itself remove ids from it under the lock. Apart from wake-ups, the running worker alone uses the
 * multi handle and m_active until the destructor has joined it.
 */
#include "platform/HttpClient.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

namespace vyra {

namespace {

// libcurl's global state, set up once before the first handle.
void InitCurlOnce() {
    static const bool initialised = [] { return curl_global_init(CURL_GLOBAL_DEFAULT) == 0; }();
    (void)initialised;
}

std::string ContentTypeForFileName(const std::string& name) {
    const auto dot = name.rfind('.');
    const std::string ext = dot == std::string::npos ? std::string() : name.substr(dot + 1);
    if (strcasecmp(ext.c_str(), "webm") == 0)
        return "video/webm";
    if (strcasecmp(ext.c_str(), "jpg") == 0 || strcasecmp(ext.c_str(), "jpeg") == 0)
        return "image/jpeg";
    return "application/octet-stream";
}

// Reads a file part from its descriptor by offset, so parts may be re-read
// when libcurl rewinds (redirects, retries of the connection).
struct FileReader {
    std::shared_ptr<HttpClient::UploadFile> file;
    uint64_t offset = 0;
};

// Returns the bytes read, or 0 at the end. The request is clamped to the size taken at Open, so
// bytes appended later are not sent: with size 10, offset 8 and room for 4, it asks for 2.
size_t ReadFilePart(char* buffer, size_t size, size_t count, void* arg) {
    auto* reader = static_cast<FileReader*>(arg);
    const uint64_t fileSize = reader->file->Size();
    if (reader->offset >= fileSize)
        return 0;
    const size_t want =
        static_cast<size_t>(std::min<uint64_t>(uint64_t{size} * count, fileSize - reader->offset));
    const ssize_t got =
        pread(reader->file->Descriptor(), buffer, want, static_cast<off_t>(reader->offset));
    if (got <= 0)
        return CURL_READFUNC_ABORT;  // the file shrank under us
    reader->offset += static_cast<uint64_t>(got);
    return static_cast<size_t>(got);
}

// Only absolute seeks are supported. An offset past the end needs no check here, because
// ReadFilePart then reports the end of the data.
int SeekFilePart(void* arg, curl_off_t offset, int origin) {
    auto* reader = static_cast<FileReader*>(arg);
    if (origin != SEEK_SET || offset < 0)
        return CURL_SEEKFUNC_CANTSEEK;
    reader->offset = static_cast<uint64_t>(offset);
    return CURL_SEEKFUNC_OK;
}

void FreeFilePart(void* arg) {
    delete static_cast<FileReader*>(arg);
}

}  // namespace

// One request from Start to Finish, with the memory libcurl points into. It must stay at one
// address while the handle exists, because the handle keeps raw pointers to it, its error buffer
// and its request body; moving the unique_ptr is fine.
struct HttpClient::Transfer {
    RequestId id = 0;
    Request request;
    Completion completion;
    CURL* easy = nullptr;
    curl_mime* mime = nullptr;
    curl_slist* headerList = nullptr;
    Response response;
    size_t headerBytes = 0;
    // Set by the callbacks when a cap is hit, so Finish can tell this from an ordinary write
    // error.
    bool overLimit = false;
    const Options* options = nullptr;
    char errorBuffer[CURL_ERROR_SIZE] = {};

    // The easy handle goes first because it still refers to the mime tree and the header list. A
    // handle added to the multi handle must be removed from it before this runs.
    ~Transfer() {
        if (easy != nullptr)
            curl_easy_cleanup(easy);
        if (mime != nullptr)
            curl_mime_free(mime);
        if (headerList != nullptr)
            curl_slist_free_all(headerList);
    }
};

// State that callers and the worker exchange, guarded by mutex. Posted completions hold it by
// shared_ptr, so they can still check live after the client is gone.
struct HttpClient::Shared {
    std::mutex mutex;
    bool stop = false;
    RequestId nextId = 1;
    std::vector<std::unique_ptr<Transfer>> incoming;
    std::vector<RequestId> cancels;
    // Requests whose completion may still run.
    std::unordered_set<RequestId> live;
};

HttpClient::UploadFile::UploadFile(int fd, uint64_t size, std::string fileName)
    : m_fd(fd), m_size(size), m_fileName(std::move(fileName)) {}

HttpClient::UploadFile::~UploadFile() {
    close(m_fd);
}

// Returns null when the path cannot be opened or is not a regular file. Type and size come from
// the open descriptor, so they describe the very file that will be read.
std::shared_ptr<HttpClient::UploadFile> HttpClient::UploadFile::Open(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        return nullptr;
    }
    const auto slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    return std::shared_ptr<UploadFile>(
        new UploadFile(fd, static_cast<uint64_t>(info.st_size), std::move(name)));
}

HttpClient::FormPart HttpClient::FormPart::Field(std::string name, std::string value) {
    FormPart part;
    part.name = std::move(name);
    part.data = std::move(value);
    return part;
}

HttpClient::FormPart HttpClient::FormPart::Bytes(std::string name, std::string fileName,
                                                 std::string contentType, std::string data) {
    FormPart part;
    part.name = std::move(name);
    part.fileName = std::move(fileName);
    part.contentType = std::move(contentType);
    part.data = std::move(data);
    return part;
}

// A null file leaves the file name and type empty, and Begin then sends the part as an empty
// field.
HttpClient::FormPart HttpClient::FormPart::File(std::string name,
                                                std::shared_ptr<UploadFile> file) {
    FormPart part;
    part.name = std::move(name);
    if (file != nullptr) {
        part.fileName = file->FileName();
        part.contentType = ContentTypeForFileName(part.fileName);
    }
    part.file = std::move(file);
    return part;
}

std::vector<std::string> HttpClient::Response::HeaderValues(const std::string& name) const {
    std::vector<std::string> values;
    for (const auto& [key, value] : headers) {
        if (strcasecmp(key.c_str(), name.c_str()) == 0)
            values.push_back(value);
    }
    return values;
}

// Pairs keep their order, and a space becomes %20: {"q", "a b"} and {"n", "1"} give "q=a%20b&n=1".
std::string HttpClient::FormEncode(const std::vector<Header>& fields) {
    InitCurlOnce();
    std::string out;
    for (const auto& [key, value] : fields) {
        if (!out.empty())
            out += '&';
        for (const std::string* text : {&key, &value}) {
            char* escaped = curl_easy_escape(nullptr, text->data(), static_cast<int>(text->size()));
            if (escaped != nullptr) {
                out += escaped;
                curl_free(escaped);
            }
            // Compares addresses, not contents, so a value equal to its key gets no second '='.
            if (text == &key)
                out += '=';
        }
    }
    return out;
}

// Adds a slash only when a non-empty base lacks one: "a/b" and "login.php" give "a/b/login.php". A
// leading slash in path is kept.
std::string HttpClient::Resolve(const std::string& base, const std::string& path) {
    if (base.empty() || base.back() == '/')
        return base + path;
    return base + "/" + path;
}

HttpClient::HttpClient(MainQueue& queue, Options options)
    : m_queue(queue), m_options(std::move(options)), m_shared(std::make_shared<Shared>()) {
    InitCurlOnce();
    m_multi = curl_multi_init();
    m_worker = std::thread([this] { Run(); });
}

// Clearing live turns completions still waiting in the queue into no-ops. The wake-up ends the
// worker's poll early, and only after the join may this thread touch m_active; handles leave the
// multi handle before either is cleaned up.
HttpClient::~HttpClient() {
    {
        std::lock_guard<std::mutex> lock(m_shared->mutex);
        m_shared->stop = true;
        m_shared->live.clear();
    }
    if (m_multi != nullptr)
        curl_multi_wakeup(static_cast<CURLM*>(m_multi));
    m_worker.join();
    for (auto& transfer : m_active)
        curl_multi_remove_handle(static_cast<CURLM*>(m_multi), transfer->easy);
    m_active.clear();
    if (m_multi != nullptr)
        curl_multi_cleanup(static_cast<CURLM*>(m_multi));
}

// The live entry and the queue entry are made under one lock, so the worker cannot finish a
// request that live does not know yet. Off the queue's thread, the completion may run before the
// caller has stored the id.
HttpClient::RequestId HttpClient::Start(Request request, Completion completion) {
    auto transfer = std::make_unique<Transfer>();
    transfer->request = std::move(request);
    transfer->completion = std::move(completion);
    transfer->options = &m_options;
    RequestId id;
    {
        std::lock_guard<std::mutex> lock(m_shared->mutex);
        id = m_shared->nextId++;
        transfer->id = id;
        m_shared->live.insert(id);
        m_shared->incoming.push_back(std::move(transfer));
    }
    curl_multi_wakeup(static_cast<CURLM*>(m_multi));
    return id;
}

// Removing the id from live is what stops the completion, even one already posted; the list entry
// only tells the worker to free the transfer. An id that has completed is no longer in live.
void HttpClient::Cancel(RequestId id) {
    {
        std::lock_guard<std::mutex> lock(m_shared->mutex);
        if (m_shared->live.erase(id) == 0)
            return;
        m_shared->cancels.push_back(id);
    }
    curl_multi_wakeup(static_cast<CURLM*>(m_multi));
}

// Called by Run on the worker, as a multi handle must not be used from two threads at once.
// libcurl copies string options such as the URL, but not POSTFIELDS, so the body has to stay in
// the Transfer.
void HttpClient::Begin(std::unique_ptr<Transfer> transfer) {
    CURL* easy = curl_easy_init();
    if (easy == nullptr)
        return;
    transfer->easy = easy;
    Transfer* t = transfer.get();
    const Request& request = t->request;

    curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(easy, CURLOPT_PRIVATE, t);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, t->errorBuffer);
    // Keeps libcurl from using signals for time-outs, which would affect the whole multi-threaded
    // process.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_VERBOSE, 0L);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!m_options.caFile.empty())
        curl_easy_setopt(easy, CURLOPT_CAINFO, m_options.caFile.c_str());
    if (!request.user.empty()) {
        // libcurl answers the first challenge with the strongest offered
        // scheme and reports a second 401 as the response.
        curl_easy_setopt(easy, CURLOPT_HTTPAUTH,
                         static_cast<long>(CURLAUTH_BASIC | CURLAUTH_DIGEST));
        curl_easy_setopt(easy, CURLOPT_USERNAME, request.user.c_str());
        curl_easy_setopt(easy, CURLOPT_PASSWORD, request.password.c_str());
    }
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, m_options.connectTimeoutSeconds);
    // No limit is set on the total time, so a long upload may go on while bytes keep moving.
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, m_options.lowSpeedSeconds);
    curl_easy_setopt(
        easy, CURLOPT_WRITEFUNCTION,
        +[](char* data, size_t size, size_t count, void* arg) -> size_t {
            auto* tr = static_cast<Transfer*>(arg);
            const size_t bytes = size * count;
            if (tr->response.body.size() + bytes > tr->options->maxBodyBytes) {
                tr->overLimit = true;
                return 0;  // aborts the transfer
            }
            tr->response.body.append(data, bytes);
            return bytes;
        });
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, t);
    curl_easy_setopt(
        easy, CURLOPT_HEADERFUNCTION,
        +[](char* data, size_t size, size_t count, void* arg) -> size_t {
            auto* tr = static_cast<Transfer*>(arg);
            const size_t bytes = size * count;
            // Summed over all responses of the transfer, redirects included, and counted before
            // parsing, so status lines use up the cap as well.
            tr->headerBytes += bytes;
            if (tr->headerBytes > tr->options->maxHeaderBytes) {
                tr->overLimit = true;
                return 0;
            }
            std::string line(data, bytes);
            while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
            if (line.rfind("HTTP/", 0) == 0) {
                // A new response (after a redirect or a 100 Continue).
                tr->response.headers.clear();
                return bytes;
            }
            // The first colon splits the line, so colons within a value survive; the blank line
            // that ends the headers has none and is skipped.
            const auto colon = line.find(':');
            if (colon == std::string::npos)
                return bytes;
            std::string value = line.substr(colon + 1);
            const auto start = value.find_first_not_of(" \t");
            value = start == std::string::npos ? std::string() : value.substr(start);
            tr->response.headers.emplace_back(line.substr(0, colon), std::move(value));
            return bytes;
        });
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, t);

    for (const auto& [name, value] : request.headers) {
        const std::string line = name + ": " + value;
        t->headerList = curl_slist_append(t->headerList, line.c_str());
    }
    if (!request.form.empty()) {
        // libcurl's default "Expect: 100-continue" only delays small servers.
        t->headerList = curl_slist_append(t->headerList, "Expect:");
        t->mime = curl_mime_init(easy);
        for (const FormPart& part : request.form) {
            curl_mimepart* field = curl_mime_addpart(t->mime);
            curl_mime_name(field, part.name.c_str());
            if (part.file != nullptr) {
                // Ownership passes to the mime part, which ends it through FreeFilePart.
                auto* reader = new FileReader{part.file, 0};
                curl_mime_data_cb(field, static_cast<curl_off_t>(part.file->Size()), ReadFilePart,
                                  SeekFilePart, FreeFilePart, reader);
            } else {
                curl_mime_data(field, part.data.data(), part.data.size());
            }
            if (!part.fileName.empty())
                curl_mime_filename(field, part.fileName.c_str());
            if (!part.contentType.empty())
                curl_mime_type(field, part.contentType.c_str());
        }
        curl_easy_setopt(easy, CURLOPT_MIMEPOST, t->mime);
        if (request.method != "POST")
            curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    } else if (request.method == "POST") {
        // The explicit size lets the body contain zero bytes, where libcurl would otherwise stop
        // counting.
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(request.body.size()));
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body.data());
    } else if (request.method != "GET") {
        // Changes only the verb; setting POSTFIELDS is what attaches a body, as for a PUT with
        // data.
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        if (!request.body.empty()) {
            curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                             static_cast<curl_off_t>(request.body.size()));
            curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body.data());
        }
    }
    if (t->headerList != nullptr)
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, t->headerList);

    curl_multi_add_handle(static_cast<CURLM*>(m_multi), easy);
    m_active.push_back(std::move(transfer));
}

// Called by Run once libcurl reports the transfer done. The Transfer, and with it the easy handle,
// is freed on return, so the handle leaves the multi handle first.
void HttpClient::Finish(void* easy, int code) {
    auto it = std::find_if(m_active.begin(), m_active.end(),
                           [easy](const auto& transfer) { return transfer->easy == easy; });
    if (it == m_active.end())
        return;
    std::unique_ptr<Transfer> transfer = std::move(*it);
    m_active.erase(it);
    curl_multi_remove_handle(static_cast<CURLM*>(m_multi), transfer->easy);

    Response response = std::move(transfer->response);
    long status = 0;
    curl_easy_getinfo(transfer->easy, CURLINFO_RESPONSE_CODE, &status);
    response.status = status;
    const auto result = static_cast<CURLcode>(code);
    // Tested first, because hitting a cap also makes libcurl report an error of its own. The body
    // is dropped here, while a bad status such as 404 keeps body and headers for the caller.
    if (transfer->overLimit) {
        response.failed = true;
        response.errorDescription = "The response was too large.";
        response.body.clear();
    } else if (result != CURLE_OK) {
        response.failed = true;
        // libcurl's texts never carry request bodies; the error buffer may
        // name the host, which is not secret.
        response.errorDescription =
            transfer->errorBuffer[0] != '\0' ? transfer->errorBuffer : curl_easy_strerror(result);
    } else if (status < 200 || status > 299) {
        response.failed = true;
        response.errorDescription = "Request failed with status " + std::to_string(status) + ".";
    }

    // The task captures the shared state and not this, because it may run after the client is
    // destroyed.
    std::shared_ptr<Shared> shared = m_shared;
    const RequestId id = transfer->id;
    m_queue.Post([shared, id, completion = std::move(transfer->completion),
                  response = std::move(response)]() mutable {
        {
            std::lock_guard<std::mutex> lock(shared->mutex);
            // Whoever erases the id first wins, this task or Cancel. The lock is released before
            // the completion runs, so the completion may call Start or Cancel itself.
            if (shared->live.erase(id) == 0)
                return;  // cancelled meanwhile
        }
        if (completion)
            completion(std::move(response));
    });
}

void HttpClient::Run() {
    auto* multi = static_cast<CURLM*>(m_multi);
    for (;;) {
        std::vector<std::unique_ptr<Transfer>> incoming;
        std::vector<RequestId> cancels;
        {
            std::lock_guard<std::mutex> lock(m_shared->mutex);
            if (m_shared->stop)
                return;
            // Both lists are taken under one lock, so a cancel never arrives here before its
            // request.
            incoming.swap(m_shared->incoming);
            cancels.swap(m_shared->cancels);
        }
        for (auto& transfer : incoming) {
            const bool cancelled =
                std::find(cancels.begin(), cancels.end(), transfer->id) != cancels.end();
            if (!cancelled)
                Begin(std::move(transfer));
        }
        for (RequestId id : cancels) {
            auto it = std::find_if(m_active.begin(), m_active.end(),
                                   [id](const auto& transfer) { return transfer->id == id; });
            if (it != m_active.end()) {
                curl_multi_remove_handle(multi, (*it)->easy);
                m_active.erase(it);
            }
        }
        int running = 0;
        curl_multi_perform(multi, &running);
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
            // Handle and result are copied into the arguments first, since removing the handle in
            // Finish invalidates message.
            if (message->msg == CURLMSG_DONE)
                Finish(message->easy_handle, static_cast<int>(message->data.result));
        }
        // A wake-up sent before this point is remembered and makes the poll return at once, so a
        // request queued meanwhile is not left waiting; 1000 ms is only an upper bound on the
        // sleep.
        curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
}

}  // namespace vyra
