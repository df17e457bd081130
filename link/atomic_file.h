// Files written whole or not at all, and a run's outputs put in place as one
// set. A file's text goes to a fresh name beside it (its name with
// ".partial." and six random characters), renamed over the name once every
// byte is written, so a reader (the page, a resumed sweep) never finds half
// a file and two writers never share a temporary name. A run writes all its
// files into a staging folder inside its output folder and moves them into
// place together at the end; a run that fails leaves the folder as it was.
#ifndef AMI_LINK_ATOMIC_FILE_H
#define AMI_LINK_ATOMIC_FILE_H

#include <stdexcept>
#include <string>
#include <vector>

namespace ami_link {

// A file or folder that cannot be written; the message names it and gives
// the system's reason ("No space left on device").
class OutputError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The prefix of the names a file is written under before it is renamed
// into place: path + ".partial".
std::string partial_name(const std::string &path);

// Writes text under a fresh partial name, then renames that to path.
// Returns true; throws OutputError "PATH: cannot write: REASON" (and
// removes the partial file) when any byte cannot be written or the rename
// fails, so callers that still test the result never see false.
bool write_atomically(const std::string &path, const std::string &text);

// The whole of a file's bytes into text, in one read where its size is
// known (a character at a time, a report's megabytes cost milliseconds);
// false, with text empty, where it cannot be opened.
bool read_whole_file(const std::string &path, std::string &text);

// True when a file name is one of write_atomically's temporary names.
bool is_partial_name(const std::string &file_name);

// One run's outputs. The constructor makes the output folder (with its
// parents) and a fresh staging folder inside it, which is the check that
// the folder can be written, before anything runs; it also removes staging
// folders that runs since ended (killed) left there. Every output is
// written into staging(); commit() moves them all into the folder. Without
// a commit the destructor removes the staging folder and all it holds, so
// the folder is left exactly as it was.
class OutputSet {
  public:
    explicit OutputSet(const std::string &folder);
    ~OutputSet();
    OutputSet(const OutputSet &) = delete;
    OutputSet &operator=(const OutputSet &) = delete;

    const std::string &folder() const { return folder_; }
    const std::string &staging() const { return staging_; }

    // Moves every file of the staging folder into the folder, replacing
    // files of the same name, `last` after all the others (the index of the
    // set: a reader who finds the new one finds everything it names); then
    // removes the names of `previous` (the older set's files) that the new
    // set does not hold. When a move fails, the files moved so far are put
    // back as they were and an OutputError gives the reason.
    void commit(const std::vector<std::string> &previous, const std::string &last);

    // text with the staging folder's name replaced by the output folder's:
    // a message about a staged file names the file the user will look for.
    std::string in_place(std::string text) const;

  private:
    std::string folder_, staging_;
};

} // namespace ami_link

#endif
