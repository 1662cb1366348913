// The record a run keeps at the output folder's root: which folder it
// mirrors, and every output any run into the folder has put there. A run
// adds an output's line before the output takes its name, so that nothing
// stands in the folder that the record does not name, even after a kill;
// a rerun takes the folder only when the record names its source and
// every entry in it.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "driver/raw_stream.h"
#include "driver/system.h"
#include "rescue/tree.h"

namespace veldo::rescue {

inline constexpr char record_name[] = "veldo-rescue.record";

// The record's first line; its second is "source " and the source
// folder's absolute path in hexadecimal; then a line for each output, its
// path under the output folder in hexadecimal.
inline constexpr char record_heading[] = "veldo-rescue record 1";

// What the run now did of an output an earlier run made.
enum class Met : unsigned char {
  not_yet,  // nothing: its source is gone, or not reached
  made,     // made it again
  reached,  // reached its source, and made nothing (failed, skipped)
};

struct Recorded {
  std::string source;  // the absolute path of the folder mirrored
  // Each output path, and what the run did of it: only the walk's thread
  // sets that, while the workers look up the paths alone.
  std::unordered_map<std::string, Met> paths;
};

// Reads the record at dst's root into recorded: false with errno ENOENT
// when there is none, or only its heading cut short; EINVAL when it is
// not a record; or the read's own. A last line cut short (a run killed
// while writing it) names nothing.
bool read_record(const Folder& dst, const SystemCalls& calls,
                 Recorded& recorded);

// Whether name, at the output folder's root, is one of the run's own
// files there (the manifest's two, the record, the lock), not an output.
bool own_file(const std::string& name);

// The first entry under dst, its path as it is, that no run has put
// there: neither in recorded, nor a temporary, nor one of the run's own
// files at the root (the manifest, the record, the lock). Empty when
// there is none; false and errno when a folder cannot be read.
bool first_stranger(const Folder& dst, const Recorded& recorded,
                    std::string& stranger);

// The record, open for adding lines, from any thread.
class RecordWriter {
 public:
  RecordWriter(const SystemCalls& calls) : calls_(calls) {}
  ~RecordWriter();
  // Opens the record at dst's root, and when it is new writes its heading
  // for source; false and errno when it cannot.
  bool open(const Folder& dst, const std::string& source, bool fresh);
  // Creates a record under the name temporary at dst's root, to take the
  // record's name once whole, and writes its heading for source.
  bool create(const Folder& dst, const std::string& temporary,
              const std::string& source);
  // Adds path's line; false and errno when it could not be written whole.
  bool add(const std::string& path);
  // Closes it; false and errno when the last writes failed.
  bool close();

 private:
  bool put(const std::string& line);

  const SystemCalls& calls_;
  std::mutex lock_;
  int fd_ = -1;
  // The whole record, made by create, goes out through a buffer: it is
  // of use only once whole.
  std::unique_ptr<RawOutput> buffered_;
};

}  // namespace veldo::rescue
