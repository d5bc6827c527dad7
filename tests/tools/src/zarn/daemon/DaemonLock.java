package zarn.daemon;

import java.io.IOException;
import java.nio.channels.FileChannel;
import java.nio.channels.FileLock;
import java.nio.charset.StandardCharsets;
import java.nio.file.FileAlreadyExistsException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.StandardOpenOption;
import java.util.Optional;

/**
 * The daemon lock as the launcher expects it: either a PID lock file holding "pid:startMillis"
 * that exists while it is held, or an exclusive fcntl lock over the whole (empty) file.
 */
abstract class DaemonLock {
  abstract void lock() throws IOException, InterruptedException;

  abstract void release();

  static DaemonLock of(Path file, boolean fileLocks) {
    return fileLocks ? new Files_(file) : new Pid(file);
  }

  static long startMillis(ProcessHandle h) {
    Optional<java.time.Instant> t = h.info().startInstant();
    return t.map(java.time.Instant::toEpochMilli).orElse(-1L);
  }

  static final class Pid extends DaemonLock {
    private final Path file;
    private boolean held;

    Pid(Path file) {
      this.file = file;
    }

    private static String read(Path f) {
      try {
        return new String(Files.readAllBytes(f), StandardCharsets.UTF_8);
      } catch (IOException e) {
        return null;
      }
    }

    private static boolean valid(String raw) {
      if (raw == null) return false;
      String[] parts = raw.trim().split(":");
      if (parts.length < 2) return false;
      long pid, ts;
      try {
        pid = Long.parseLong(parts[0]);
        ts = Long.parseLong(parts[1]);
      } catch (NumberFormatException e) {
        return false;
      }
      Optional<ProcessHandle> h = ProcessHandle.of(pid);
      if (!h.isPresent() || !h.get().isAlive()) return false;
      long st = startMillis(h.get());
      return st >= 1 && st == ts;
    }

    @Override
    void lock() throws IOException, InterruptedException {
      ProcessHandle me = ProcessHandle.current();
      String content = me.pid() + ":" + startMillis(me);
      Path tmp = file.resolveSibling(file.getFileName() + ".new-" + me.pid());
      Path aside = file.resolveSibling(file.getFileName() + ".stale-" + me.pid());
      Files.write(tmp, content.getBytes(StandardCharsets.UTF_8));
      try {
        while (true) {
          String seen = read(file);
          if (!valid(seen)) {
            if (seen != null) {
              // Move the stale file aside and delete it only if it is still the one we judged,
              // so that a lock created meanwhile by another process survives.
              try {
                Files.move(file, aside);
                String moved = read(aside);
                if (!seen.equals(moved)) {
                  try {
                    Files.createLink(file, aside);
                  } catch (IOException ignored) {
                  }
                }
                Files.deleteIfExists(aside);
              } catch (IOException ignored) {
              }
            }
            try {
              // A hard link makes the file appear with its whole content at once.
              Files.createLink(file, tmp);
              held = true;
              return;
            } catch (FileAlreadyExistsException e) {
              // another process won; look again
            }
          }
          Thread.sleep(1);
        }
      } finally {
        Files.deleteIfExists(tmp);
      }
    }

    @Override
    void release() {
      if (!held) return;
      held = false;
      try {
        Files.deleteIfExists(file);
      } catch (IOException ignored) {
      }
    }
  }

  static final class Files_ extends DaemonLock {
    private final Path file;
    private FileChannel channel;
    private FileLock lock;

    Files_(Path file) {
      this.file = file;
    }

    @Override
    void lock() throws IOException {
      channel = FileChannel.open(file, StandardOpenOption.CREATE, StandardOpenOption.READ, StandardOpenOption.WRITE);
      lock = channel.lock();
    }

    @Override
    void release() {
      try {
        if (lock != null) lock.release();
      } catch (IOException ignored) {
      }
    }
  }
}
