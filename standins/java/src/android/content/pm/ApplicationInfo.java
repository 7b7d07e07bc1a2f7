package android.content.pm;

public class ApplicationInfo {
    public String packageName;
    public String name;
    public CharSequence nonLocalizedLabel;
    public String dataDir;
    public String sourceDir;
    public int targetSdkVersion;
    public int uid;

    public ApplicationInfo() {}
}
