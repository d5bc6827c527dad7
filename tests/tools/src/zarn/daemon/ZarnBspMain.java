package zarn.daemon;

/** The BSP entry of the test tool behaves like the one-shot tool. */
public final class ZarnBspMain {
  public static void main(String[] argv) throws Exception {
    System.exit(ZarnNoDaemonMain.run(argv));
  }
}
