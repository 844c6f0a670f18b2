/* Files that replace others, for host programs that write a file through toolbox calls by
 * its path and put it in place once they have checked it, the way the runtime's own saves
 * put theirs: a crash, a kill or a power cut leaves the old file (or none) or the new one
 * complete, never a partial one. These are not toolbox calls.
 *
 * Implemented in files/, over the container layer's DurableFile. */
#ifndef QT_REPLACINGFILES_H
#define QT_REPLACINGFILES_H

#include "api/MacTypes.h"

QT_EXTERN_C_BEGIN

/* QTFileCreateBeside makes a new, empty file in targetPath's folder under a hidden name of
 * its own, readable and writable by its owner only, and writes that name into
 * temporaryPath (capacity bytes with the terminating NUL; paramErr when it does not fit,
 * and no file is left). QTFileReplace flushes that file to the disk, gives it mode (its
 * permission bits), renames it over targetPath and flushes the folder; when it fails
 * before the rename, the temporary file is removed and targetPath is as it was.
 * A targetPath that is a symbolic link stands for the file it names, in both calls: the
 * temporary file is made in that file's folder and replaces that file, and the link stays.
 * QTFileRemove removes a temporary file that will not be used. Errors: dirNFErr when
 * targetPath's folder does not exist (QTFileCreateBeside), fnfErr when the temporary file
 * is gone (QTFileReplace), ioErr otherwise. */
QT_API OSErr QTFileCreateBeside(const char* targetPath, char* temporaryPath, size_t capacity);
QT_API OSErr QTFileReplace(const char* temporaryPath, const char* targetPath, uint32_t mode);
QT_API void QTFileRemove(const char* temporaryPath);

/* The whole of a file a host program has in memory, written the same way in one call: the
 * file at path (or the one it links to) is replaced by size bytes; it keeps the mode of
 * the file it replaces, and a new one gets 0644 less the process's umask. A file there that
 * the process may not write is refused. Errors: dirNFErr when path's folder does not exist,
 * paramErr for a null path or bytes, ioErr otherwise; on any error the file there is as it
 * was. */
QT_API OSErr QTFileWriteWhole(const char* path, const void* bytes, size_t size);

QT_EXTERN_C_END

#endif
