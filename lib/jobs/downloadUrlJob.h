#pragma once
// The job that keeps a local copy of one web resource: a conditional GET
// with the validators of the previous fetch, the body saved to a file. The
// base of the program's jobs that refresh published resources.

#include "jobs/job.h"
#include "net/url.h"
#include "tools/path.h"

#include <string>

namespace jobs {

class DownloadUrlJob : public Job {
public:
    DownloadUrlJob(std::string description, net::Url url, std::string lastModified, std::string eTag,
                   tools::FilePath saveFilename);
    DownloadUrlJob(const DownloadUrlJob& other);
    DownloadUrlJob& operator=(const DownloadUrlJob& other);
    ~DownloadUrlJob() override;

    // A 304 answer leaves the file and the validators as they were; a 200
    // answer replaces the file whole (written beside it, then renamed) and
    // only then takes the answer's validators (none when it sends none).
    void run() override;
    std::unique_ptr<Job> clone() const override;
    const std::string& getJobType() const override;
    bool isRunnable(std::string& reason) override;
    void writeSummary(std::ostream& out) const override;
    void dump(std::ostream& target, const char* indent) const override;

    net::Url getUrl() const;
    std::string getLastModified() const;
    std::string getETag() const;
    tools::FilePath getSaveFilename() const;

private:
    net::Url url_;
    std::string lastModified_;
    std::string eTag_;
    tools::FilePath saveFilename_;
};

}  // namespace jobs
