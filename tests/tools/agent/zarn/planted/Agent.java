package zarn.planted;

import java.nio.file.Files;
import java.nio.file.Paths;

/**
 * A Java agent as another user would plant it: when a JVM runs it, it leaves the file
 * "<argument>.<pid>" behind, the proof that it ran (and as whom: the file's owner).
 */
public final class Agent {
  public static void premain(String argument) throws Exception {
    Files.write(Paths.get(argument + "." + ProcessHandle.current().pid()), new byte[0]);
  }
}
