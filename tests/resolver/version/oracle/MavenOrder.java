// Reads version texts, one per line, and prints the sign of Maven's ComparableVersion order for
// every pair (i < j) as one line of '-', '0' and '+' per i, pairs in order of j. A test oracle
// for the resolver's own version order.
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Paths;
import java.util.List;
import org.apache.maven.artifact.versioning.ComparableVersion;

public class MavenOrder {
  public static void main(String[] args) throws Exception {
    List<String> lines = Files.readAllLines(Paths.get(args[0]), StandardCharsets.UTF_8);
    ComparableVersion[] vs = new ComparableVersion[lines.size()];
    for (int i = 0; i < vs.length; i++) vs[i] = new ComparableVersion(lines.get(i));
    StringBuilder out = new StringBuilder();
    for (int i = 0; i < vs.length; i++) {
      for (int j = i + 1; j < vs.length; j++) {
        int c = vs[i].compareTo(vs[j]);
        out.append(c < 0 ? '-' : c > 0 ? '+' : '0');
      }
      out.append('\n');
    }
    System.out.print(out);
  }
}
