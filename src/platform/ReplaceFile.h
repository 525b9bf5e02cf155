#pragma once

#include "platform/UniqueFile.h"

#include <string>

namespace platform {

// A file being replaced by a new version. Readers of the file see the old
// content or the new one, never a mix: the new content is written to a new
// file beside the file and renamed over it.
struct FileReplacement {
    UniqueFd fd;            // open for writing
    std::string target;     // the file that is replaced: the path with its symlinks followed
    std::string temporary;  // where the new content goes; empty when writing in place
    std::string refusedLink; // after a failure: the link on the way that MayFollowLink refused
    bool InPlace() const { return temporary.empty(); }
};

// Whether the symlink `path` may be followed. We resolve links ourselves, so
// the kernel's fs.protected_symlinks cannot guard us (and may be off): its
// rule is applied here, to any folder other users can write, sticky or not
// (writable by all, by a group that is not ours, or owned by another user):
// a link there is followed only when it is ours or the folder owner's.
// Otherwise another user could plant `grab.jpg` in a shared folder and have
// each grab replace a file of ours anywhere. True for what is not a link.
bool MayFollowLink(const std::string& path);

// Follows `path` through its chain of symlinks (relative ones from the
// link's own folder) to the final name, which need not exist yet. A path
// that is not a symlink is its own target. False with ELOOP for a loop, and
// with EACCES for a link MayFollowLink refuses (named in `refused`).
bool FinalTarget(const std::string& path, std::string* target, std::string* refused = nullptr);

// Prepares to replace `path`. A symlink stays and its final target is
// replaced, in the target's own folder (never through a link MayFollowLink
// refuses: nothing is written then). The new file is created with mode
// 0644, whatever the umask: published files are readable by others.
//
// Only when the target's folder refuses new files (EACCES) while the target
// is an existing regular file that can be written, the target itself is
// opened for writing in place and truncated; a failure after that loses the
// previous content. False with errno set when neither can be had.
//
// These rules are for the files the program publishes. The settings file has
// its own save (FlushProfile): it stays private, is never written in place,
// and a link to anything but a regular file is kept aside, not followed.
bool BeginReplace(const std::string& path, FileReplacement* out);

// Puts the new content in place (a rename; nothing to do in place). False
// with errno set; the temporary file is then removed.
bool CommitReplace(const FileReplacement& file);

// Removes the temporary file of a replacement that is given up.
void AbandonReplace(const FileReplacement& file);

// Makes `to` a file with the content of `from`, replacing an existing `to` in
// one step: a hard link when `mayLink` and the file system allows it, else a
// copy (mode 0644) written under a temporary name in `to`'s folder and renamed,
// so a failed copy leaves nothing behind. False with errno set.
bool LinkOrCopyFile(const std::string& from, const std::string& to, bool mayLink);

// The folder part of `path` ("." for a bare name).
std::string FolderOf(const std::string& path);

} // namespace platform
