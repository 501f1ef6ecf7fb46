/* A passthrough file system over a folder whose operations can be made slow, held or failing,
 * for the tests and benches of what waits on the disk (a NAS, a USB stick) or meets its errors.
 *
 *   brisel-slow-fs SOURCE MOUNTPOINT [DELAY_MS]
 *
 * Mounts SOURCE at MOUNTPOINT (in the foreground) and prints "ready" once mounted. Every
 * write sleeps DELAY_MS milliseconds (default 0) before it is done. Lines on stdin steer it:
 *   hold TEXT    writes to a path holding TEXT wait from now on, until "release"
 *   holdopen TEXT  opens of a path holding TEXT wait from now on, until "release" (a reader
 *                is held before its first byte, whatever the page cache holds)
 *   hold-op OP TEXT   the operation OP (fsync, fsyncdir, rename, chmod, ...: the names of
 *                struct fuse_operations) on a path holding TEXT waits from now on, until
 *                "release" (one such hold at a time)
 *   release      the held writes, opens and operations go on, and later ones are not held
 *   delay MS     every write sleeps MS milliseconds from now on
 *   watch TEXT   writes to a path holding TEXT are reported from now on (without a hold)
 *   fail OP ERRNO TEXT   the operation OP (as for hold-op, or write) on a path holding TEXT
 *                fails with the error number ERRNO from now on, once a hold of it has let it
 *                go (up to 8 such rules; a rename or a link is matched by either path)
 *   heal         no operation fails from now on
 * and it reports on stdout, one line each: "held PATH" when a write or open starts waiting on a
 * hold ("held OP PATH" for an operation of hold-op), "writing PATH" when a watched write starts,
 * "wrote PATH" when such a write is done, and "done N" once its Nth steering line is in force
 * (a test waits for it before it goes on). At the end of stdin it unmounts and exits. */
#define FUSE_USE_VERSION 312
#define _GNU_SOURCE

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <fuse.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

static int source_fd = -1;
static pthread_mutex_t gate_mu = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t gate_cv = PTHREAD_COND_INITIALIZER;
static char *hold_text;  /* writes to paths holding it wait; NULL: none */
static char *hold_open_text; /* opens of paths holding it wait; NULL: none */
static char *watch_text; /* writes to paths holding it are reported; NULL: none */
static char *hold_op, *hold_op_text; /* that operation on paths holding the text waits */
static unsigned hold_round; /* raised by each "release" */
static long delay_ms;
static pthread_mutex_t out_mu = PTHREAD_MUTEX_INITIALIZER;

#define MAX_FAULTS 8
static struct {
  char *op, *text;
  int err;
} faults[MAX_FAULTS];
static int fault_count;

static void report(const char *what, const char *path) {
  pthread_mutex_lock(&out_mu);
  printf("%s %s\n", what, path);
  fflush(stdout);
  pthread_mutex_unlock(&out_mu);
}

/* "/a/b" -> "a/b" under the source folder; "/" -> ".". */
static const char *rel(const char *path) {
  while (*path == '/') path++;
  return *path ? path : ".";
}

static void sleep_ms(long ms) {
  struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

/* What a write waits for before it is done: the delay, and the hold when it names the path.
 * Answers whether it is reported. */
static int before_write(const char *path) {
  pthread_mutex_lock(&gate_mu);
  long delay = delay_ms;
  int held = hold_text && strstr(path, hold_text);
  int watched = watch_text && strstr(path, watch_text);
  unsigned round = hold_round;
  pthread_mutex_unlock(&gate_mu);
  if (watched && !held) report("writing", path);
  if (held) {
    report("held", path);
    pthread_mutex_lock(&gate_mu);
    while (hold_round == round) pthread_cond_wait(&gate_cv, &gate_mu);
    pthread_mutex_unlock(&gate_mu);
  }
  if (delay > 0) sleep_ms(delay);
  return held || watched;
}

/* An open waits while a hold of opens names its path. */
static void before_open(const char *path) {
  pthread_mutex_lock(&gate_mu);
  int held = hold_open_text && strstr(path, hold_open_text);
  unsigned round = hold_round;
  pthread_mutex_unlock(&gate_mu);
  if (!held) return;
  report("held", path);
  pthread_mutex_lock(&gate_mu);
  while (hold_round == round) pthread_cond_wait(&gate_cv, &gate_mu);
  pthread_mutex_unlock(&gate_mu);
}

/* What the operation `op` on `path` meets before it is done: the hold of such operations, then
 * the error it is to fail with (negative), or 0. */
static int gate(const char *op, const char *path) {
  pthread_mutex_lock(&gate_mu);
  if (hold_op && strcmp(hold_op, op) == 0 && strstr(path, hold_op_text)) {
    unsigned round = hold_round;
    pthread_mutex_unlock(&gate_mu);
    char what[96];
    snprintf(what, sizeof what, "held %s", op);
    report(what, path);
    pthread_mutex_lock(&gate_mu);
    while (hold_round == round) pthread_cond_wait(&gate_cv, &gate_mu);
  }
  int r = 0;
  for (int i = 0; i < fault_count && !r; i++)
    if (strcmp(faults[i].op, op) == 0 && strstr(path, faults[i].text)) r = -faults[i].err;
  pthread_mutex_unlock(&gate_mu);
  return r;
}

#define GATE(op, path)              \
  do {                              \
    int failed_ = gate((op), (path)); \
    if (failed_) return failed_;    \
  } while (0)

static int fs_getattr(const char *path, struct stat *st, struct fuse_file_info *fi) {
  int r = fi ? fstat((int)fi->fh, st) : fstatat(source_fd, rel(path), st, AT_SYMLINK_NOFOLLOW);
  return r == 0 ? 0 : -errno;
}

static int fs_access(const char *path, int mask) {
  return faccessat(source_fd, rel(path), mask, 0) == 0 ? 0 : -errno;
}

static int fs_readlink(const char *path, char *buf, size_t size) {
  ssize_t n = readlinkat(source_fd, rel(path), buf, size - 1);
  if (n < 0) return -errno;
  buf[n] = '\0';
  return 0;
}

static int fs_readdir(const char *path, void *buf, fuse_fill_dir_t fill, off_t offset,
                      struct fuse_file_info *fi, enum fuse_readdir_flags flags) {
  (void)offset;
  (void)fi;
  (void)flags;
  int fd = openat(source_fd, rel(path), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -errno;
  DIR *d = fdopendir(fd);
  if (!d) {
    int e = errno;
    close(fd);
    return -e;
  }
  struct dirent *e;
  while ((e = readdir(d)) != NULL) {
    struct stat st = {0};
    st.st_ino = e->d_ino;
    st.st_mode = (mode_t)(DTTOIF(e->d_type));
    if (fill(buf, e->d_name, &st, 0, 0)) break;
  }
  closedir(d);
  return 0;
}

static int fs_mkdir(const char *path, mode_t mode) {
  GATE("mkdir", path);
  return mkdirat(source_fd, rel(path), mode) == 0 ? 0 : -errno;
}

static int fs_unlink(const char *path) {
  GATE("unlink", path);
  return unlinkat(source_fd, rel(path), 0) == 0 ? 0 : -errno;
}

static int fs_rmdir(const char *path) {
  GATE("rmdir", path);
  return unlinkat(source_fd, rel(path), AT_REMOVEDIR) == 0 ? 0 : -errno;
}

static int fs_symlink(const char *target, const char *path) {
  return symlinkat(target, source_fd, rel(path)) == 0 ? 0 : -errno;
}

static int fs_rename(const char *from, const char *to, unsigned int flags) {
  GATE("rename", from);
  GATE("rename", to);
  return renameat2(source_fd, rel(from), source_fd, rel(to), flags) == 0 ? 0 : -errno;
}

static int fs_link(const char *from, const char *to) {
  GATE("link", from);
  GATE("link", to);
  return linkat(source_fd, rel(from), source_fd, rel(to), 0) == 0 ? 0 : -errno;
}

static int fs_chmod(const char *path, mode_t mode, struct fuse_file_info *fi) {
  GATE("chmod", path);
  int r = fi ? fchmod((int)fi->fh, mode) : fchmodat(source_fd, rel(path), mode, 0);
  return r == 0 ? 0 : -errno;
}

static int fs_chown(const char *path, uid_t uid, gid_t gid, struct fuse_file_info *fi) {
  GATE("chown", path);
  int r = fi ? fchown((int)fi->fh, uid, gid)
             : fchownat(source_fd, rel(path), uid, gid, AT_SYMLINK_NOFOLLOW);
  return r == 0 ? 0 : -errno;
}

static int fs_truncate(const char *path, off_t size, struct fuse_file_info *fi) {
  GATE("truncate", path);
  if (fi) return ftruncate((int)fi->fh, size) == 0 ? 0 : -errno;
  int fd = openat(source_fd, rel(path), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return -errno;
  int r = ftruncate(fd, size) == 0 ? 0 : -errno;
  close(fd);
  return r;
}

static int fs_utimens(const char *path, const struct timespec tv[2], struct fuse_file_info *fi) {
  GATE("utimens", path);
  int r = fi ? futimens((int)fi->fh, tv)
             : utimensat(source_fd, rel(path), tv, AT_SYMLINK_NOFOLLOW);
  return r == 0 ? 0 : -errno;
}

static int fs_create(const char *path, mode_t mode, struct fuse_file_info *fi) {
  GATE("create", path);
  int fd = openat(source_fd, rel(path), fi->flags | O_CLOEXEC, mode);
  if (fd < 0) return -errno;
  fi->fh = (uint64_t)fd;
  return 0;
}

static int fs_open(const char *path, struct fuse_file_info *fi) {
  before_open(path);
  GATE("open", path);
  int fd = openat(source_fd, rel(path), fi->flags | O_CLOEXEC);
  if (fd < 0) return -errno;
  fi->fh = (uint64_t)fd;
  return 0;
}

static int fs_read(const char *path, char *buf, size_t size, off_t off,
                   struct fuse_file_info *fi) {
  (void)path;
  ssize_t n = pread((int)fi->fh, buf, size, off);
  return n < 0 ? -errno : (int)n;
}

static int fs_write(const char *path, const char *buf, size_t size, off_t off,
                    struct fuse_file_info *fi) {
  int reported = before_write(path);
  int failed = gate("write", path);
  if (failed) {
    if (reported) report("wrote", path);
    return failed;
  }
  ssize_t n = pwrite((int)fi->fh, buf, size, off);
  int r = n < 0 ? -errno : (int)n;
  if (reported) report("wrote", path);
  return r;
}

static int fs_statfs(const char *path, struct statvfs *st) {
  (void)path;
  return fstatvfs(source_fd, st) == 0 ? 0 : -errno;
}

static int fs_release(const char *path, struct fuse_file_info *fi) {
  (void)path;
  close((int)fi->fh);
  return 0;
}

static int fs_fsync(const char *path, int datasync, struct fuse_file_info *fi) {
  GATE("fsync", path);
  int r = datasync ? fdatasync((int)fi->fh) : fsync((int)fi->fh);
  return r == 0 ? 0 : -errno;
}

static int fs_fsyncdir(const char *path, int datasync, struct fuse_file_info *fi) {
  (void)fi;
  GATE("fsyncdir", path);
  int fd = openat(source_fd, rel(path), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -errno;
  int r = (datasync ? fdatasync(fd) : fsync(fd)) == 0 ? 0 : -errno;
  close(fd);
  return r;
}

static int fs_fallocate(const char *path, int mode, off_t off, off_t len,
                        struct fuse_file_info *fi) {
  GATE("fallocate", path);
  return fallocate((int)fi->fh, mode, off, len) == 0 ? 0 : -errno;
}

static void *fs_init(struct fuse_conn_info *conn, struct fuse_config *cfg) {
  (void)conn;
  /* Every attribute asked again: the program's checks must see the folder as it is. */
  cfg->use_ino = 1;
  cfg->entry_timeout = 0;
  cfg->attr_timeout = 0;
  cfg->negative_timeout = 0;
  return NULL;
}

static const struct fuse_operations ops = {
    .init = fs_init,
    .getattr = fs_getattr,
    .access = fs_access,
    .readlink = fs_readlink,
    .readdir = fs_readdir,
    .mkdir = fs_mkdir,
    .unlink = fs_unlink,
    .rmdir = fs_rmdir,
    .symlink = fs_symlink,
    .rename = fs_rename,
    .link = fs_link,
    .chmod = fs_chmod,
    .chown = fs_chown,
    .truncate = fs_truncate,
    .utimens = fs_utimens,
    .create = fs_create,
    .open = fs_open,
    .read = fs_read,
    .write = fs_write,
    .statfs = fs_statfs,
    .release = fs_release,
    .fsync = fs_fsync,
    .fsyncdir = fs_fsyncdir,
    .fallocate = fs_fallocate,
};

static struct fuse *fs;
static const char *mountpoint;

/* The steering lines; at the end of stdin the file system is unmounted. */
static void *read_commands(void *arg) {
  (void)arg;
  char line[4096];
  unsigned long done = 0;
  while (fgets(line, sizeof line, stdin)) {
    line[strcspn(line, "\n")] = '\0';
    pthread_mutex_lock(&gate_mu);
    if (strncmp(line, "hold ", 5) == 0) {
      free(hold_text);
      hold_text = strdup(line + 5);
    } else if (strncmp(line, "holdopen ", 9) == 0) {
      free(hold_open_text);
      hold_open_text = strdup(line + 9);
    } else if (strncmp(line, "hold-op ", 8) == 0) {
      char op[64];
      int text_at;
      if (sscanf(line + 8, "%63s %n", op, &text_at) == 1) {
        free(hold_op);
        free(hold_op_text);
        hold_op = strdup(op);
        hold_op_text = strdup(line + 8 + text_at);
      }
    } else if (strcmp(line, "release") == 0) {
      free(hold_text);
      hold_text = NULL;
      free(hold_open_text);
      hold_open_text = NULL;
      free(hold_op);
      free(hold_op_text);
      hold_op = hold_op_text = NULL;
      hold_round++;
      pthread_cond_broadcast(&gate_cv);
    } else if (strncmp(line, "watch ", 6) == 0) {
      free(watch_text);
      watch_text = strdup(line + 6);
    } else if (strncmp(line, "delay ", 6) == 0) {
      delay_ms = strtol(line + 6, NULL, 10);
    } else if (strncmp(line, "fail ", 5) == 0 && fault_count < MAX_FAULTS) {
      char op[64];
      int err, text_at;
      if (sscanf(line + 5, "%63s %d %n", op, &err, &text_at) == 2 && err > 0) {
        faults[fault_count].op = strdup(op);
        faults[fault_count].err = err;
        faults[fault_count].text = strdup(line + 5 + text_at);
        fault_count++;
      }
    } else if (strcmp(line, "heal") == 0) {
      for (int i = 0; i < fault_count; i++) {
        free(faults[i].op);
        free(faults[i].text);
      }
      fault_count = 0;
    }
    pthread_mutex_unlock(&gate_mu);
    char n[32];
    snprintf(n, sizeof n, "%lu", ++done);
    report("done", n);
  }
  pthread_mutex_lock(&gate_mu);
  hold_round++;
  pthread_cond_broadcast(&gate_cv);
  pthread_mutex_unlock(&gate_mu);
  /* Detached at once, even while files on it are open; the loop would wait for one more
   * request to notice an exit. The device stays open until the process ends (closing it here
   * would pull it from under the loop's threads); without the right to unmount, fusermount3
   * does it. */
  if (umount2(mountpoint, MNT_DETACH) != 0) fuse_unmount(fs);
  _exit(0);
}

int main(int argc, char **argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: %s SOURCE MOUNTPOINT [DELAY_MS]\n", argv[0]);
    return 2;
  }
  source_fd = open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (source_fd < 0) {
    perror(argv[1]);
    return 1;
  }
  if (argc > 3) delay_ms = strtol(argv[3], NULL, 10);
  char *fuse_argv[] = {argv[0], "-o", "fsname=brisel-slow-fs,subtype=slow", NULL};
  struct fuse_args args = FUSE_ARGS_INIT(3, fuse_argv);
  fs = fuse_new(&args, &ops, sizeof ops, NULL);
  if (!fs) return 1;
  mountpoint = argv[2];
  if (fuse_mount(fs, argv[2]) != 0) {
    fuse_destroy(fs);
    return 1;
  }
  report("ready", argv[2]);
  pthread_t commands;
  pthread_create(&commands, NULL, read_commands, NULL);
  pthread_detach(commands);
  int r = fuse_loop_mt(fs, NULL);
  fuse_destroy(fs);
  return r == 0 ? 0 : 1;
}
