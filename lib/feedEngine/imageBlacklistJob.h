#pragma once
// The job that fetches a fresh copy of the image blacklist (a conditional
// GET into the local file) and loads it.

#include "jobs/downloadUrlJob.h"

namespace jobs {

class DownloadImageBlacklistJob : public DownloadUrlJob {
public:
    DownloadImageBlacklistJob(net::Url url, std::string lastModified, std::string eTag, tools::FilePath localPath);
    void run() override;
    std::unique_ptr<Job> clone() const override;
    const std::string& getJobType() const override;
};

}  // namespace jobs
