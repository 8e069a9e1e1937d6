#pragma once
// Saving a web page as one MHTML document (RFC 2557: a MIME
// multipart/related archive of the page and the resources it references),
// and the header directives of POSTed request documents. The functions
// belong to the network library's interface (namespace net); they live in
// this module because they stand on the HTTP client as a caller does.

#include <cstdint>
#include <string>
#include <vector>

namespace tools {
class Path;
}

namespace net {

class HttpPostRequest;
class InternetConn;
class Url;

// The bits of the flags: parts to leave out of the archive.
enum MhtFlags : int {
    kMhtSuppressNone = 0,
    kMhtSuppressImages = 1,
    kMhtSuppressBackgroundSounds = 2,
    kMhtSuppressFrames = 4,
    kMhtSuppressObjects = 8,  // embedded objects and scripts
    kMhtSuppressStyleSheets = 16,
    kMhtSuppressAll = 31,
};

// Fills out with the MHTML text of the page (out is untouched on failure).
// Only http and https resources are fetched, never the local interface's
// own address. Throws RuntimeError "MHT downloads have been disabled." or
// "Can't download to MHTML: %1".
void saveUrlAsMht(const std::string& url, const std::string& userName, const std::string& password, int flags,
                  std::vector<uint8_t>& out);
void saveUrlAsMht(const std::string& url, int flags, std::vector<uint8_t>& out);

void setMhtDownloadsDisabled(bool disabled);
void setUseHttp10ForMhtDownloads(bool use);
bool areMhtDownloadsDisabled();
bool isUseHttp10ForMhtDownloads();

// Adds one request header per "RIVNO:SET-HTTP-HEADER name [:] value" line of
// the post data; the post data is not changed. Malformed lines are skipped.
void applySetHttpHeaderDirectives(HttpPostRequest& request);
// Reads the request file, POSTs it with its directives applied and leaves
// the response body in out.
void postRequestFile(InternetConn& conn, const std::string& url, const tools::Path& path, std::vector<char>& out);

}  // namespace net

namespace download {

// The host and port ("127.0.0.1:8089") of the program's own local HTTP
// interface, set by the feed engine when it starts the listener; empty
// (the start state) refuses nothing.
void setLocalInterfaceAddress(const std::string& hostAndPort);
// Whether content found in a document or a feed may make us fetch the URL:
// http or https with a host, and not the local interface.
bool isFetchableResourceUrl(const net::Url& url);

}  // namespace download
