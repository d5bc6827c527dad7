package zarn.daemon;

import java.io.IOException;
import java.io.PrintStream;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.HashMap;
import java.util.List;
import java.util.Map;

/**
 * One-shot test tool: arguments are the run folder, the folder mode, the lock kind and then
 * the task words of {@link Tasks}, run straight on this process's own streams.
 */
public class ZarnNoDaemonMain {
  public static void main(String[] argv) throws Exception {
    System.exit(run(argv));
  }

  @SuppressWarnings("unchecked")
  static int run(String[] argv) throws Exception {
    List<String> args = new ArrayList<>();
    for (int i = 3; i < argv.length; i++) args.add(argv[i]);
    PrintStream out = new PrintStream(System.out, true, StandardCharsets.UTF_8);
    PrintStream err = new PrintStream(System.err, true, StandardCharsets.UTF_8);
    Map<String, Object> env = new HashMap<>(System.getenv());
    Map<String, Object> props = new HashMap<>();
    for (String k : System.getProperties().stringPropertyNames()) props.put(k, System.getProperty(k));
    Tasks.Io io = new Tasks.Io() {
      public void out(String s) { out.print(s); out.flush(); }
      public void err(String s) { err.print(s); err.flush(); }
      public void flushOut() { out.flush(); }
      public void flushErr() { err.flush(); }
      public void log(String kind, String s) {}
      public void raw(String line) {}
      public int subprocess(Map<String, Object> config) throws IOException {
        List<String> cmd = new ArrayList<>();
        for (Object o : (List<Object>) config.get("cmd")) cmd.add((String) o);
        ProcessBuilder pb = new ProcessBuilder(cmd).inheritIO().directory(new java.io.File((String) config.get("cwd")));
        try {
          return pb.start().waitFor();
        } catch (InterruptedException e) {
          throw new IOException(e);
        }
      }
      public void close() {}
      public void die() { Runtime.getRuntime().halt(9); }
      public String initLine() { return ""; }
      public Map<String, Object> env() { return env; }
      public Map<String, Object> props() { return props; }
    };
    try {
      return Tasks.run(args, io);
    } catch (Tasks.Failure f) {
      err.println(f.getMessage());
      return 1;
    } catch (Tasks.Closed c) {
      return 1;
    }
  }
}
