/* A FUSE file system for the tests, whose files fail as network and FUSE
 * file systems can: files live in memory, in one folder, and
 *   - a file whose name holds "flush" fails every flush (close) while it
 *     is longer than 4096 bytes, with EIO, as a deferred write error is
 *     told at close;
 *   - a file whose name holds "keep" may not be made shorter while it is
 *     longer than 4096 bytes (EPERM), as an append-only file.
 * Run as `faulty_fuse -f FOLDER`. Linux's libfuse 3. */
#define FUSE_USE_VERSION 31
#include <errno.h>
#include <fuse.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>

/* MaxName counts the ending zero, so a name has at most 63 bytes. Small is the last size at which
   the failing files still behave: 4096 bytes pass, 4097 do not. */
enum { MaxFiles = 16, MaxName = 64, Small = 4096 };

/* A slot of the table. The name is kept without the leading slash. `data` is heap memory owned by
   the slot, NULL until the file first grows, and may be larger than `size` once the file has
   shrunk. */
struct File {
    int used;
    char name[MaxName];
    char* data;
    size_t size;
};

static struct File files[MaxFiles];

/* Returns a pointer into the table, which stands for the file only until Unlink clears the slot.
   The root folder has no slot, so GetAttr and ReadDir compare for "/" themselves. */
static struct File* Find(const char* path) {
    if (path[0] != '/') {
        return NULL;
    }
    for (int i = 0; i < MaxFiles; ++i) {
        if (files[i].used && strcmp(files[i].name, path + 1) == 0) {
            return &files[i];
        }
    }
    return NULL;
}

static int GetAttr(const char* path, struct stat* info, struct fuse_file_info* file) {
    (void)file;
    /* Fields not set below, the times among them, are reported as 0. */
    memset(info, 0, sizeof *info);
    if (strcmp(path, "/") == 0) {
        info->st_mode = S_IFDIR | 0777;
        info->st_nlink = 2;
        return 0;
    }
    const struct File* found = Find(path);
    if (found == NULL) {
        return -ENOENT;
    }
    info->st_mode = S_IFREG | 0666;
    info->st_nlink = 1;
    info->st_size = (off_t)found->size;
    /* The number comes from the slot, the first one giving 2, so it stays the same for as long as
       the file exists. */
    info->st_ino = (ino_t)(found - files) + 2;
    return 0;
}

static int ReadDir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t offset,
                   struct fuse_file_info* file, enum fuse_readdir_flags flags) {
    (void)offset;
    (void)file;
    (void)flags;
    if (strcmp(path, "/") != 0) {
        return -ENOENT;
    }
    /* An offset of 0 tells libfuse that the whole listing is given in one call, which is why the
       `offset` argument can be ignored. */
    fill(buffer, ".", NULL, 0, 0);
    fill(buffer, "..", NULL, 0, 0);
    for (int i = 0; i < MaxFiles; ++i) {
        if (files[i].used) {
            fill(buffer, files[i].name, NULL, 0, 0);
        }
    }
    return 0;
}

static int Create(const char* path, mode_t mode, struct fuse_file_info* file) {
    (void)mode;
    (void)file;
    /* A file that already exists is left with its contents and counts as success. */
    if (Find(path) != NULL) {
        return 0;
    }
    /* The length must be checked before the strcpy below, which has no bound of its own. A further
       slash is refused because there is only one folder. */
    if (strlen(path + 1) >= MaxName || strchr(path + 1, '/') != NULL) {
        return -ENAMETOOLONG;
    }
    for (int i = 0; i < MaxFiles; ++i) {
        if (!files[i].used) {
            files[i].used = 1;
            strcpy(files[i].name, path + 1);
            files[i].data = NULL;
            files[i].size = 0;
            return 0;
        }
    }
    return -ENOSPC;
}

static int Open(const char* path, struct fuse_file_info* file) {
    struct File* found = Find(path);
    if (found == NULL) {
        return -ENOENT;
    }
    if ((file->flags & O_TRUNC) != 0) {
        /* Only the length drops; the buffer stays with the slot for Resize to reuse. */
        found->size = 0;
    }
    return 0;
}

static int Read(const char* path, char* buffer, size_t size, off_t offset, struct fuse_file_info* file) {
    (void)file;
    const struct File* found = Find(path);
    if (found == NULL) {
        return -ENOENT;
    }
    /* Reading at or past the end gives 0 bytes, the end of the file. This also keeps the
       subtraction below from wrapping: for a file of 5000 bytes, a read of 4096 at 4096 is cut to
       904. */
    if ((size_t)offset >= found->size) {
        return 0;
    }
    if (size > found->size - (size_t)offset) {
        size = found->size - (size_t)offset;
    }
    memcpy(buffer, found->data + offset, size);
    return (int)size;
}

/* Growing fills the new part with zeros, and shrinking keeps the buffer. After 5000 -> 100 -> 200,
   bytes 100 to 199 are cleared, so old contents do not come back. When realloc fails, the file
   keeps its data and size. */
static int Resize(struct File* file, size_t size) {
    if (size > file->size) {
        char* grown = realloc(file->data, size);
        if (grown == NULL) {
            return -ENOMEM;
        }
        memset(grown + file->size, 0, size - file->size);
        file->data = grown;
    }
    file->size = size;
    return 0;
}

static int Write(const char* path, const char* buffer, size_t size, off_t offset,
                 struct fuse_file_info* file) {
    (void)file;
    struct File* found = Find(path);
    if (found == NULL) {
        return -ENOENT;
    }
    /* A write past the end grows the file first, and the gap reads as zeros: 5 bytes written at 10
       into an empty file make it 15 long. */
    if ((size_t)offset + size > found->size) {
        const int error = Resize(found, (size_t)offset + size);
        if (error != 0) {
            return error;
        }
    }
    memcpy(found->data + offset, buffer, size);
    return (int)size;
}

static int Truncate(const char* path, off_t size, struct fuse_file_info* file) {
    (void)file;
    struct File* found = Find(path);
    if (found == NULL) {
        return -ENOENT;
    }
    /* Keeping the size or growing is still allowed, and so is shortening a file of 4096 bytes or
       less. */
    if (strstr(found->name, "keep") != NULL && found->size > Small && (size_t)size < found->size) {
        return -EPERM;
    }
    return Resize(found, (size_t)size);
}

/* Only the answer is an error: the data stays in memory and can still be read. FUSE calls this at
   each close of a descriptor, so the error comes back until the file is short enough. */
static int Flush(const char* path, struct fuse_file_info* file) {
    (void)file;
    const struct File* found = Find(path);
    if (found != NULL && strstr(found->name, "flush") != NULL && found->size > Small) {
        return -EIO;
    }
    return 0;
}

static int Unlink(const char* path) {
    struct File* found = Find(path);
    if (found == NULL) {
        return -ENOENT;
    }
    free(found->data);
    /* Clears `used` and the freed pointer together, so that Create can take the slot again. */
    memset(found, 0, sizeof *found);
    return 0;
}

/* Accepts the new times and drops them, so that programs which set times after copying do not fail
   here. */
static int Utimens(const char* path, const struct timespec times[2], struct fuse_file_info* file) {
    (void)times;
    (void)file;
    return Find(path) != NULL ? 0 : -ENOENT;
}

/* Operations not named stay NULL and libfuse answers for them. With no mkdir there is never a
   second folder. */
static const struct fuse_operations operations = {
    .getattr = GetAttr,
    .readdir = ReadDir,
    .create = Create,
    .open = Open,
    .read = Read,
    .write = Write,
    .truncate = Truncate,
    .flush = Flush,
    .unlink = Unlink,
    .utimens = Utimens,
};

int main(int argc, char* argv[]) {
    return fuse_main(argc, argv, &operations, NULL);
}
