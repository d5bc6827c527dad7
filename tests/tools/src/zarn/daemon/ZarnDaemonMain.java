package zarn.daemon;

import java.io.BufferedReader;
import java.io.IOException;
import java.io.InputStreamReader;
import java.io.OutputStream;
import java.net.InetAddress;
import java.net.ServerSocket;
import java.net.Socket;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.nio.file.StandardCopyOption;
import java.util.ArrayList;
import java.util.Collections;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;

/**
 * Test daemon: arguments are the daemon folder, the folder mode and "true" for file locks.
 * It takes the daemon lock, publishes processId and socketPort, serves every connection on
 * its own thread, and ends when processId no longer names it.
 *
 * Start-up can be steered through the environment:
 *   ZARN_TEST_DAEMON_STARTUP=die      print to both streams and exit 3 before taking the lock
 *   ZARN_TEST_DAEMON_STARTUP=noport   take the lock and publish processId, never socketPort
 *   ZARN_TEST_DAEMON_STARTUP=nolock   never take the lock; stay alive for a minute
 *   ZARN_TEST_DAEMON_STARTUP=lockdie:FILE
 *                                     when FILE is missing: create it, take the lock, publish
 *                                     processId (never socketPort), exit 4 after 300 ms still
 *                                     holding the lock; else start normally
 *   ZARN_TEST_DAEMON_STARTUP=noport-exit:N
 *                                     take the lock and publish processId, never socketPort;
 *                                     free the lock and exit after N ms
 *   ZARN_TEST_DAEMON_DELAY_MS=N       wait N ms before taking the lock
 *   ZARN_TEST_DAEMON_PID_DELAY_MS=N   wait N ms between publishing socketPort and processId
 */
public final class ZarnDaemonMain {
  private static volatile boolean stopping;

  public static void main(String[] argv) throws Exception {
    Path dir = Paths.get(argv[0]).toAbsolutePath();
    boolean fileLocks = argv.length > 2 && argv[2].equals("true");
    String startup = System.getenv().getOrDefault("ZARN_TEST_DAEMON_STARTUP", "");
    String delay = System.getenv("ZARN_TEST_DAEMON_DELAY_MS");
    if (startup.equals("die")) {
      System.out.println("daemon says hello");
      System.err.println("daemon failed on purpose");
      System.exit(3);
    }
    if (startup.equals("nolock")) {
      Thread.sleep(60_000);
      System.exit(0);
    }
    if (startup.startsWith("lockdie:")) {
      Path marker = Paths.get(startup.substring("lockdie:".length()));
      if (Files.exists(marker)) {
        startup = "";
      } else {
        Files.write(marker, new byte[0]);
        DaemonLock lock = DaemonLock.of(dir.resolve("daemonLock"), fileLocks);
        lock.lock();
        publish(dir.resolve("processId"), Long.toString(ProcessHandle.current().pid()));
        Thread.sleep(300);
        Runtime.getRuntime().halt(4);
      }
    }
    if (startup.startsWith("noport-exit:")) {
      long after = Long.parseLong(startup.substring("noport-exit:".length()));
      DaemonLock lock = DaemonLock.of(dir.resolve("daemonLock"), fileLocks);
      lock.lock();
      publish(dir.resolve("processId"), Long.toString(ProcessHandle.current().pid()));
      Thread.sleep(after);
      lock.release();
      Runtime.getRuntime().halt(0);
    }
    if (delay != null) Thread.sleep(Long.parseLong(delay));

    ServerSocket server = new ServerSocket(0, 64, InetAddress.getLoopbackAddress());
    DaemonLock lock = DaemonLock.of(dir.resolve("daemonLock"), fileLocks);
    lock.lock();
    long pid = ProcessHandle.current().pid();
    // The port first: a launcher that finds processId can connect at once.
    if (!startup.equals("noport")) publish(dir.resolve("socketPort"), Integer.toString(server.getLocalPort()));
    String pidDelay = System.getenv("ZARN_TEST_DAEMON_PID_DELAY_MS");
    if (pidDelay != null) Thread.sleep(Long.parseLong(pidDelay));
    publish(dir.resolve("processId"), Long.toString(pid));
    System.out.println("daemon " + pid + " listening on " + server.getLocalPort());

    Thread watcher = new Thread(() -> {
      Path pidFile = dir.resolve("processId");
      while (true) {
        String now;
        try {
          now = new String(Files.readAllBytes(pidFile), StandardCharsets.UTF_8);
        } catch (IOException e) {
          now = null;
        }
        if (now == null || !now.equals(Long.toString(pid))) {
          stopping = true;
          try {
            server.close();
          } catch (IOException ignored) {
          }
          lock.release();
          Runtime.getRuntime().halt(0);
        }
        try {
          Thread.sleep(20);
        } catch (InterruptedException e) {
          return;
        }
      }
    }, "processId-watcher");
    watcher.setDaemon(true);
    watcher.start();

    java.util.concurrent.ExecutorService pool = java.util.concurrent.Executors.newCachedThreadPool(r -> {
      Thread t = new Thread(r, "connection");
      t.setDaemon(true);
      return t;
    });
    while (!stopping) {
      Socket s;
      try {
        s = server.accept();
        s.setTcpNoDelay(true);
      } catch (IOException e) {
        break;
      }
      pool.execute(() -> serve(s));
    }
    Thread.sleep(Long.MAX_VALUE);
  }

  private static void publish(Path target, String text) throws IOException {
    Path tmp = target.resolveSibling(target.getFileName() + ".tmp");
    Files.write(tmp, text.getBytes(StandardCharsets.UTF_8));
    Files.move(tmp, target, StandardCopyOption.REPLACE_EXISTING, StandardCopyOption.ATOMIC_MOVE);
  }

  private static String nextLine(BufferedReader in) throws IOException {
    while (true) {
      String l = in.readLine();
      if (l == null || !l.isEmpty()) return l;
    }
  }

  @SuppressWarnings("unchecked")
  private static void serve(Socket s) {
    try (Socket sock = s) {
      BufferedReader in = new BufferedReader(new InputStreamReader(sock.getInputStream(), StandardCharsets.UTF_8));
      OutputStream out = sock.getOutputStream();
      String initLine = nextLine(in);
      if (initLine == null) return;
      Map<String, Object> init = (Map<String, Object>) Json.parse(initLine);
      String askLine = nextLine(in);
      if (askLine == null) return;
      Map<String, Object> ask = (Map<String, Object>) Json.parse(askLine);
      Object data = ask.get("data");
      if (!"Ask".equals(ask.get("$type")) || !(data instanceof Map) || !"RunCommand".equals(((Map<String, Object>) data).get("$type"))) {
        send(out, "{\"$type\":\"Response\",\"data\":[0," + throwable("java.lang.IllegalArgumentException", "unexpected request " + askLine) + "]}");
        return;
      }
      List<String> args = new ArrayList<>();
      for (Object o : (List<Object>) init.get("args")) args.add((String) o);
      Map<String, Object> env = (Map<String, Object>) init.get("env");
      Map<String, Object> props = (Map<String, Object>) init.get("userSpecifiedProperties");
      Tasks.Io io = new Tasks.Io() {
        public void out(String t) throws IOException {
          send(out, "{\"$type\":\"Stdout\",\"msg\":" + Json.write(Json.obj("$type", "Print", "s", t)) + "}");
        }

        public void err(String t) throws IOException {
          send(out, "{\"$type\":\"Stderr\",\"msg\":" + Json.write(Json.obj("$type", "Print", "s", t)) + "}");
        }

        public void flushOut() throws IOException {
          send(out, "{\"$type\":\"Stdout\",\"msg\":\"Flush\"}");
        }

        public void flushErr() throws IOException {
          send(out, "{\"$type\":\"Stderr\",\"msg\":\"Flush\"}");
        }

        public void log(String kind, String t) throws IOException {
          send(out, "{\"$type\":\"Log\",\"message\":" + Json.write(Json.obj("$type", kind, "s", t)) + "}");
        }

        public void raw(String line) throws IOException {
          send(out, line);
        }

        public int subprocess(Map<String, Object> config) throws IOException {
          send(out, "{\"$type\":\"Ask\",\"data\":" + Json.write(Json.obj("$type", "RunSubprocess", "config", config)) + "}");
          String line = nextLine(in);
          if (line == null) throw new IOException("launcher went away");
          Map<String, Object> resp = (Map<String, Object>) Json.parse(line);
          List<Object> d = (List<Object>) resp.get("data");
          if (((Number) d.get(0)).intValue() != 1) return -1000;
          return ((Number) ((Map<String, Object>) d.get(1)).get("exitCode")).intValue();
        }

        public void close() throws IOException {
          sock.close();
        }

        public void die() {
          Runtime.getRuntime().halt(9);
        }

        public String initLine() {
          return initLine;
        }

        public Map<String, Object> env() {
          return env == null ? Collections.emptyMap() : env;
        }

        public Map<String, Object> props() {
          return props == null ? Collections.emptyMap() : props;
        }
      };
      try {
        int code = Tasks.run(args, io);
        send(out, "{\"$type\":\"Response\",\"data\":[1,{\"exitCode\":" + code + "}]}");
      } catch (Tasks.Failure f) {
        send(out, "{\"$type\":\"Response\",\"data\":[0," + throwable("zarn.daemon.TaskFailure", f.getMessage()) + "]}");
      } catch (Tasks.Closed c) {
        // dropped on purpose
      }
    } catch (Exception e) {
      e.printStackTrace();
    }
  }

  private static String throwable(String cls, String msg) {
    Map<String, Object> frame = new LinkedHashMap<>();
    frame.put("classLoaderName", "app");
    frame.put("moduleName", null);
    frame.put("moduleVersion", null);
    frame.put("declaringClass", "zarn.daemon.ZarnDaemonMain");
    frame.put("methodName", "serve");
    frame.put("fileName", "ZarnDaemonMain.java");
    frame.put("lineNumber", 1L);
    List<Object> frames = new ArrayList<>();
    frames.add(frame);
    Map<String, Object> cause = Json.obj("className", "java.lang.IllegalStateException", "message", "inner cause",
        "stacktrace", new ArrayList<>(), "cause", null);
    return Json.write(Json.obj("className", cls, "message", msg, "stacktrace", frames, "cause", cause));
  }

  private static void send(OutputStream out, String line) throws IOException {
    synchronized (out) {
      out.write((line + "\n").getBytes(StandardCharsets.UTF_8));
      out.flush();
    }
  }
}
