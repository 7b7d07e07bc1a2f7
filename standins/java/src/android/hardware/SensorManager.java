package android.hardware;

import org.json.JSONArray;
import quillmar.standins.Framework;

/** The framework description's "sensors": the Sensor.TYPE_* numbers the device has. */
public class SensorManager {
    SensorManager() {}

    public Sensor getDefaultSensor(int type) {
        JSONArray sensors = Framework.list("sensors");
        for (int i = 0; i < sensors.length(); i++) {
            if (sensors.optInt(i, -1) == type) return new Sensor(type);
        }
        return null;
    }
}
