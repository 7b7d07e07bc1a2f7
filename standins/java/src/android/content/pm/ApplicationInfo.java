package android.content.pm;

public class ApplicationInfo extends PackageItemInfo {
    public String dataDir;
    public String sourceDir;
    public int targetSdkVersion;
    public int uid;

    public ApplicationInfo() {}
}
