package zarn.daemon;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.List;
import java.util.Map;

/**
 * The task words this test tool understands, one argument each; both the daemon and the
 * one-shot tool run them. Unknown words are ignored, so any real-looking command is a no-op
 * that ends with exit code 0.
 *
 *   print:T / println:T        T (and a line feed) on standard output
 *   eprint:T / eprintln:T      the same on standard error
 *   flush / eflush             a flush message for standard output / error
 *   log:KIND:T                 a log record (Info, Debug, Warn, Error, Ticker)
 *   sleep:MS                   pause
 *   exit:N                     the command's exit code (default 0)
 *   restart                    exit code 101
 *   restart-once:FILE          101 when FILE is missing (and creates it), else 0
 *   sub:CONFIG                 ask the launcher to run the subprocess CONFIG (a JSON object);
 *                              prints "sub exit N" and a line feed on standard output
 *   sub-exit                   the exit code of the last sub: becomes the command's exit code
 *   env:NAME                   the value of NAME in the launcher's environment, and a line feed
 *   prop:NAME                  the value of the user-set property NAME, and a line feed
 *   sysprop:NAME               the value of this tool's own system property NAME, and a line
 *                              feed
 *   init                       the launcher's initialisation line, and a line feed
 *   pid                        the daemon's process id, and a line feed
 *   raw:LINE                   LINE sent as it is (daemon only)
 *   fail:MSG                   answer with a remote failure carrying MSG (daemon only)
 *   close                      close the connection without an answer (daemon only)
 *   die                        end the daemon process at once (daemon only)
 */
final class Tasks {
  interface Io {
    void out(String s) throws IOException;

    void err(String s) throws IOException;

    void flushOut() throws IOException;

    void flushErr() throws IOException;

    void log(String kind, String s) throws IOException;

    void raw(String line) throws IOException;

    int subprocess(Map<String, Object> config) throws IOException;

    void close() throws IOException;

    void die();

    String initLine();

    Map<String, Object> env();

    Map<String, Object> props();
  }

  static final class Failure extends Exception {
    private static final long serialVersionUID = 1L;

    Failure(String msg) {
      super(msg);
    }
  }

  /** Thrown when the connection was dropped on purpose and nothing more is to be sent. */
  static final class Closed extends Exception {
    private static final long serialVersionUID = 1L;
  }

  @SuppressWarnings("unchecked")
  static int run(List<String> args, Io io) throws IOException, InterruptedException, Failure, Closed {
    int code = 0;
    int lastSub = 0;
    for (String a : args) {
      int c = a.indexOf(':');
      String word = c < 0 ? a : a.substring(0, c);
      String arg = c < 0 ? "" : a.substring(c + 1);
      switch (word) {
        case "print": io.out(arg); break;
        case "println": io.out(arg + "\n"); break;
        case "eprint": io.err(arg); break;
        case "eprintln": io.err(arg + "\n"); break;
        case "flush": io.flushOut(); break;
        case "eflush": io.flushErr(); break;
        case "log": {
          int k = arg.indexOf(':');
          io.log(k < 0 ? arg : arg.substring(0, k), k < 0 ? "" : arg.substring(k + 1));
          break;
        }
        case "sleep": Thread.sleep(Long.parseLong(arg)); break;
        case "exit": code = Integer.parseInt(arg); break;
        case "restart": code = 101; break;
        case "restart-once": {
          Path marker = Paths.get(arg);
          if (Files.exists(marker)) code = 0;
          else {
            Files.write(marker, new byte[0]);
            code = 101;
          }
          break;
        }
        case "sub": {
          lastSub = io.subprocess((Map<String, Object>) Json.parse(arg));
          io.out("sub exit " + lastSub + "\n");
          break;
        }
        case "sub-exit": code = lastSub; break;
        case "env": io.out(String.valueOf(io.env().get(arg)) + "\n"); break;
        case "prop": io.out(String.valueOf(io.props().get(arg)) + "\n"); break;
        case "sysprop": io.out(System.getProperty(arg) + "\n"); break;
        case "init": io.out(io.initLine() + "\n"); break;
        case "pid": io.out(ProcessHandle.current().pid() + "\n"); break;
        case "raw": io.raw(arg); break;
        case "fail": throw new Failure(arg);
        case "close": io.close(); throw new Closed();
        case "die": io.die(); break;
        default: break;
      }
    }
    return code;
  }

  static String readAll(Path p) throws IOException {
    return new String(Files.readAllBytes(p), StandardCharsets.UTF_8);
  }
}
