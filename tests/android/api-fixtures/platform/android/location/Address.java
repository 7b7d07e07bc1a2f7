package android.location;

/** Not on the list at all. */
public class Address {
    public Address() {}
}
