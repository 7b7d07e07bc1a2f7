package android.net;

public class Network {
    final int index;

    Network(int index) {
        this.index = index;
    }
}
