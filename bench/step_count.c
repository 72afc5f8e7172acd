/* Counts the instructions a program executes between two of its opens, by
 * single-stepping it (ptrace): this machine has no hardware counters, and
 * valgrind here does not know openat2, so under it the program takes
 * another way to its files. The program runs natively up to the first
 * mark, is stepped one instruction at a time through the next COUNT marks
 * (every instruction in user space counts, the C library's included, the
 * kernel's not), and runs natively to its end.
 *
 * A mark is an openat or openat2 of a path that ends in SUFFIX, such as the
 * USER.IDX that /S opens once a line: COUNT marks are COUNT lines.
 *
 *   bench_step_count SUFFIX SKIP COUNT PROGRAM [ARG...]
 *
 * Skips SKIP marks, counts the instructions from the (SKIP+1)th mark to the
 * (SKIP+1+COUNT)th, and prints "INSTRUCTIONS MARKS" on standard error once
 * the program has ended. Exits 1 when the program made fewer marks.
 *
 * With STEP_TRACE set to a file name, the address of every instruction
 * counted is written there (eight bytes each, the machine's order), for a
 * script to tell which functions the count is made of. */
#define _GNU_SOURCE
#include <errno.h>
#include <signal.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#define OPENAT2_NR 437

static const char *suffix;

/* Whether the NUL-ended text at addr in the child ends in suffix. */
static int PathEndsWithSuffix(pid_t pid, unsigned long addr) {
  char path[4096];
  size_t n = 0;
  for (;;) {
    long word;
    errno = 0;
    word = ptrace(PTRACE_PEEKDATA, pid, (void *)(addr + n), NULL);
    if (errno != 0) return 0;
    memcpy(path + n, &word, sizeof word);
    if (memchr(&word, 0, sizeof word) != NULL) break;
    n += sizeof word;
    if (n + sizeof word >= sizeof path) return 0;
  }
  n = strlen(path);
  return n >= strlen(suffix) && strcmp(path + n - strlen(suffix), suffix) == 0;
}

/* Whether the child stands at (the entry or the end of) a marking open. */
static int AtMark(pid_t pid) {
  struct user_regs_struct regs;
  if (ptrace(PTRACE_GETREGS, pid, NULL, &regs) != 0) return 0;
  if (regs.orig_rax != SYS_openat && regs.orig_rax != OPENAT2_NR) return 0;
  return PathEndsWithSuffix(pid, regs.rsi);
}

/* The child's syscall number where it stopped (-1 when not in a call). */
static long StoppedCall(pid_t pid) {
  return ptrace(PTRACE_PEEKUSER, pid, (void *)offsetof(struct user_regs_struct, orig_rax), NULL);
}

int main(int argc, char **argv) {
  long skip, count, marks = 0;
  unsigned long long steps = 0;
  int status, entering = 1, sig = 0;
  pid_t pid;
  FILE *trace = NULL;
  if (argc < 5) {
    fprintf(stderr, "usage: bench_step_count SUFFIX SKIP COUNT PROGRAM [ARG...]\n");
    return 2;
  }
  suffix = argv[1];
  if (getenv("STEP_TRACE") != NULL && (trace = fopen(getenv("STEP_TRACE"), "wb")) == NULL) return 2;
  skip = strtol(argv[2], NULL, 10);
  count = strtol(argv[3], NULL, 10);
  pid = fork();
  if (pid == 0) {
    ptrace(PTRACE_TRACEME, 0, NULL, NULL);
    execvp(argv[4], argv + 4);
    _exit(127);
  }
  if (waitpid(pid, &status, 0) < 0 || !WIFSTOPPED(status)) return 2;
  ptrace(PTRACE_SETOPTIONS, pid, NULL, (void *)PTRACE_O_TRACESYSGOOD);

  /* Natively, stopping only at system calls, up to the first mark. */
  while (marks <= skip) {
    if (ptrace(PTRACE_SYSCALL, pid, NULL, (void *)(long)sig) != 0 || waitpid(pid, &status, 0) < 0) break;
    sig = 0;
    if (WIFEXITED(status) || WIFSIGNALED(status)) break;
    if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
      sig = WSTOPSIG(status) == SIGTRAP ? 0 : WSTOPSIG(status);
    } else {
      if (entering && AtMark(pid)) ++marks;
      entering = !entering;
    }
  }

  /* Stepped. The first step ends the mark's own call, which is not
   * counted again. */
  if (marks > skip && !WIFEXITED(status) && !WIFSIGNALED(status)) {
    int first = 1;
    while (marks <= skip + count) {
      long call;
      if (ptrace(PTRACE_SINGLESTEP, pid, NULL, (void *)(long)sig) != 0 || waitpid(pid, &status, 0) < 0) break;
      if (WIFEXITED(status) || WIFSIGNALED(status)) break;
      sig = WSTOPSIG(status) == SIGTRAP ? 0 : WSTOPSIG(status);
      if (sig != 0) continue;
      ++steps;
      if (trace != NULL) {
        unsigned long rip = (unsigned long)ptrace(PTRACE_PEEKUSER, pid, (void *)offsetof(struct user_regs_struct, rip), NULL);
        fwrite(&rip, sizeof rip, 1, trace);
      }
      call = StoppedCall(pid);
      if (!first && (call == SYS_openat || call == OPENAT2_NR) && AtMark(pid)) ++marks;
      first = 0;
    }
    if (!WIFEXITED(status) && !WIFSIGNALED(status)) ptrace(PTRACE_DETACH, pid, NULL, (void *)(long)sig);
  }
  while (!WIFEXITED(status) && !WIFSIGNALED(status)) {
    if (waitpid(pid, &status, 0) < 0) break;
  }
  if (trace != NULL) fclose(trace);
  fprintf(stderr, "%llu %ld\n", steps, marks > skip ? marks - skip - 1 : 0);
  return marks > skip + count ? 0 : 1;
}
